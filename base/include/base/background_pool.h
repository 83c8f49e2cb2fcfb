// Thread pools for background work that must not take CPU from the GUI thread.
//
// Qt's global pool is the one raster painting splits large fills across and
// waits on: long jobs queued there stall the GUI thread. A background pool is
// a pool of its own whose threads run at a lower scheduling weight (Linux:
// nice +5, which threads they start inherit), so a photo encoded on every
// core still leaves the GUI thread the larger share of a busy core.
// Thread: create on the GUI thread, once the application object exists.
#pragma once

#include <QString>

#include <functional>

class QThreadPool;

namespace orvex {

// A new pool named `name`, kept to the process end: jobs still running when
// the application object goes are finished first, before Qt's services are
// torn down under them. `maxThreads` 0 keeps Qt's default.
[[nodiscard]] QThreadPool* createBackgroundPool(const QString& name, int maxThreads = 0);

// The pool for file steps that wait for a disk (syncs, moves, copies into the
// album): a pool of its own, so that a slow disk holds up neither painting
// nor the capture workers. Made on first use (GUI thread).
[[nodiscard]] QThreadPool* fileStepsPool();

// Runs `job` at once when called off the GUI thread (or with no application
// object); on the GUI thread it goes to a background pool of its own
// ("teardowns") instead. For ends that wait or take long: a pipeline brought
// to a halt, a worker thread joined, a large listing freed. Jobs still queued at the application's
// end are run before it goes.
void runOffGuiThread(std::function<void()> job);

// A deleter for objects whose destructor waits (std::shared_ptr<T>(p,
// DeleteOffGuiThread<T>{})): the last reference may then go anywhere.
template <class T>
struct DeleteOffGuiThread {
  void operator()(T* object) const {
    runOffGuiThread([object] { delete object; });
  }
};

// Lowers the calling thread's weight, once per thread; every job on a
// background pool calls it first. Elsewhere than Linux it does nothing.
void lowerThisThreadsWeightOnce();

}  // namespace orvex
