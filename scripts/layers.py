# The layers of the tree, lowest first, for the scripts that check it
# (check-includes, namespaces-across-layers). An include may point to its own
# layer or a lower one:
#  platform            Platform/
#  foundation          UlaTools/, TrovixGlobal/
#  engine              Trovix/storage/, Trovix/processing/, KelvaneClient/,
#                      Trovix/indexing/, Trovix/search/, Trovix/mail/,
#                      Trovix/mobile/, Trovix/aifolders/, Trovix/metadata/,
#                      Trovix/crash/, OrvEndpoints/, OrvFeedbackKit/,
#                      OrvUpdateKit/, OrvDirectContact/
#  services and state  Trovix/api/, Trovix/mcp/, Trovix/state/,
#                      Trovix/models/, TrovixStyle/, UlaViewModels/,
#                      OrvFeedbackKitModel/, OrvDirectContactModel/
#  views               UlaViews/, Trovix/ui/, Trovix/preferences/, OrvUI/,
#                      OrvDesign/, OrvFeedbackKitUI/, OrvDirectContactUI/
#  program             Trovix/app/ (with the window and its remote control)
#
# Each top-level folder (each sub-folder of Trovix/) is one layer, or one
# subsystem of a layer, and is named once below. The top-level folders that
# hold code of no layer are named in `without_layer`.
import pathlib

layer_of = [
    # platform
    ("Platform/", 0),
    # foundation
    ("UlaTools/", 1),
    ("TrovixGlobal/", 1),
    # engine
    ("Trovix/storage/", 2),
    ("Trovix/processing/", 2),
    ("KelvaneClient/", 2),
    ("Trovix/indexing/", 2),
    ("Trovix/search/", 2),
    ("Trovix/mail/", 2),
    ("Trovix/mobile/", 2),
    ("Trovix/aifolders/", 2),
    ("Trovix/metadata/", 2),
    ("Trovix/crash/", 2),
    ("OrvEndpoints/", 2),
    ("OrvFeedbackKit/", 2),
    ("OrvUpdateKit/", 2),
    ("OrvDirectContact/", 2),
    # services and state
    ("Trovix/api/", 3),
    ("Trovix/mcp/", 3),
    ("Trovix/state/", 3),
    ("Trovix/models/", 3),
    ("TrovixStyle/", 3),
    ("UlaViewModels/", 3),
    ("OrvFeedbackKitModel/", 3),
    ("OrvDirectContactModel/", 3),
    # views
    ("UlaViews/", 4),
    ("Trovix/ui/", 4),
    ("Trovix/preferences/", 4),
    ("OrvUI/", 4),
    ("OrvDesign/", 4),
    ("OrvFeedbackKitUI/", 4),
    ("OrvDirectContactUI/", 4),
    # program
    ("Trovix/app/", 5),
]
names = ["platform", "foundation", "engine", "services and state", "views", "program"]

# Top-level folders whose code belongs to no layer: the tests across
# programs, the shared test helpers and the tools built on them, benchmarks,
# fuzz targets, the bridge (which shares no code with the application), the
# build's own tools of the package (manual pages, icons) and the sanitizer
# support of the scripts.
without_layer = ["tests/", "TestSupport/", "bench/", "fuzz/", "trovix-mcp/", "packaging/", "scripts/"]

# Files the compiler reads as C or C++.
code_suffixes = (".hpp", ".cpp", ".h", ".c", ".cc", ".cxx", ".hh", ".inc", ".ipp")


def check_table():
    """An error text when a folder is named twice (one inside another), else None."""
    for prefix, _ in layer_of:
        for other, _ in layer_of:
            if other != prefix and other.startswith(prefix):
                return f"{other} lies inside {prefix}; each folder is named once"
    return None


def module(path):
    """(prefix, layer) of a path relative to the root, or (None, None)."""
    for prefix, layer in layer_of:
        if path.startswith(prefix):
            return prefix, layer
    return None, None


def is_build_folder(folder):
    """A build tree (its generated sources are no code of the tree)."""
    return folder.name.startswith("build") or (folder / "CMakeCache.txt").exists()


def code_files(root):
    """The tree's C and C++ files, relative to `root`: hidden folders, build
    trees and links are passed over (a link is judged as the file it leads to)."""
    for top in sorted(root.iterdir()):
        if not top.is_dir() or top.name.startswith(".") or is_build_folder(top):
            continue
        for f in top.rglob("*"):
            if f.suffix in code_suffixes and f.is_file() and not f.is_symlink() and "node_modules" not in f.parts:
                yield pathlib.Path(f.relative_to(root))
