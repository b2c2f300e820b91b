#pragma once
// The threads Qt draws with, started once at launch and kept for the life of
// the process.
//
// Qt's raster engine fills and converts large areas in pieces on its global
// thread pool and waits for every piece. A piece handed to a pool thread the
// system refused to start (no threads or address space left for the process)
// is never run, so the window would wait for it for good; and Qt's pool ends
// idle threads after half a minute and starts new ones later, when the
// process may be at its limit. Started here, while the process is small, and
// never ended, the pool has its threads before the first picture is drawn and
// never asks the system for another one.

namespace trovix::app {

/// The threads kept for drawing: as many as processors, at most 4.
int drawingThreadCount();

/// Starts `count` threads of Qt's global pool and keeps them (no expiry, no
/// more than `count`). False when the system refused one of them: the pool
/// then counts a thread that never runs, and the program can't draw safely.
/// Main thread, before anything is drawn.
bool keepDrawingThreads(int count);

} // namespace trovix::app
