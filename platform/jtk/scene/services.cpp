// Process services of the toolkit: the residency request manager, and the kind record
// of render filters.
#include <jtk/JtRenderFilter.h>
#include <jtk/JtResidencyRequestManager.h>
#include <jtk/JtShape.h>

JT_DEFINE_TYPE(JtRenderFilter, JtRefCounted)

JtRequestInfo::JtRequestInfo(JtShape* s, int f) : shape(s), flags(f) {}

bool JtResidencyRequestManager::post(const JtRequestInfo& request) {
  if (!request.shape) return false;
  std::lock_guard<std::mutex> g(mutex_);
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
