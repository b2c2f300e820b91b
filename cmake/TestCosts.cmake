# Seconds the longest GoogleTest cases take on a loaded machine. CTest starts
# the costliest tests first, so that no long test begins near the end of a
# parallel run and holds it up on its own. A CTest run records its own times
# (Testing/Temporary/CTestCostData.txt) and uses them the next time; these
# hints are for a first run, as in CI on a fresh clone. The benchmark, fuzz
# and MCP SDK tests set their COST where they are added.
#
# Each module's test folder includes this file after its list of tests
# (TrovixModule.cmake), so it names tests of every module; names that are not
# (yet) known are passed over.
set_tests_properties(
  ImageProcessingTest.picturesBeyondTheDecodingLimitsAreReadScaledDownAndRecognised
  BridgeTest.replyMapping
  PROPERTIES COST 30)
set_tests_properties(
  BridgeTest.lineHandling
  PdfPagePreviewTest.aPageThatNeverFinishesCostsOnlyItsWorker
  McpDispatchTest.aResultTooLargeForClientsIsAnsweredWithAnError
  PROPERTIES COST 15)
