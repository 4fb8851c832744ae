// Process services of the toolkit: the residency request manager, and the kind record
// of render filters.
#include <jtk/JtRenderFilter.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtShape.h>

JT_DEFINE_TYPE(JtRenderFilter, JtRefCounted)

JtRequestInfo::JtRequestInfo(JtShape* s, int f) : shape(s), flags(f) {}

bool JtResidencyRequestManager::post(const JtRequestInfo& request) {
  if (!request.shape) return false;
  // A shape whose data is in memory needs nothing more; queueing it would only keep
  // it, and the scene it came from, alive until the next processing.
  if (request.shape->isLoaded()) return true;
  std::lock_guard<std::mutex> g(mutex_);
  for (const JtRequestInfo& r : queue_) {
    if (r.shape.get() == request.shape.get()) return true;  // already waiting
  }
  queue_.push_back(request);
  return true;
}

int JtResidencyRequestManager::processRequests() {
  std::vector<JtRequestInfo> work;
  {
    std::lock_guard<std::mutex> g(mutex_);
    work.swap(queue_);
  }
  for (const JtRequestInfo& r : work) r.shape->ensureLoaded();
  return static_cast<int>(work.size());
}

int JtResidencyRequestManager::numPending() const {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<int>(queue_.size());
}

namespace {
JtResidencyRequestManager s_residencyManager;
}  // namespace

JtResidencyRequestManager* g_pInstanceJtResidencyRequestManager = &s_residencyManager;
