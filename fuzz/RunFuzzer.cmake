# Runs one fuzz target for a bounded number of inputs from its seed corpus:
#   cmake -DFUZZER=<binary> -DSEEDS=<seed folder> -DWORK=<scratch folder> -DRUNS=<n> -P RunFuzzer.cmake
# New inputs go into a fresh scratch folder, never into the seeds; with a
# fixed random seed the run is the same each time. A crash, sanitizer report
# or an input that runs past the hang limit fails the run and leaves the
# input in the scratch folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -max_len=20000 -timeout=120 -rss_limit_mb=2048
          -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failing input (exit ${result}); see ${WORK}")
endif()
