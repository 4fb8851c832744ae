// The toolkit's residency request manager: requests to bring shape data into memory,
// queued and carried out together.
//
//   g_pInstanceJtResidencyRequestManager->post(JtRequestInfo(shape, 0));
//   g_pInstanceJtResidencyRequestManager->processRequests();  // loads the shape
//
// One manager per process, always present. Safe from any thread; processRequests
// runs the requests on the calling thread.
#pragma once

#include <mutex>
#include <vector>

#include <jt/JtSharedPtr.h>

class JtShape;

// A request: the shape whose data is wanted and the caller's flags (0: none).
// Holds a counted reference to the shape until the request is carried out.
struct JtRequestInfo {
  JtRequestInfo() = default;
  JtRequestInfo(JtShape* shape, int flags);
  Jt::SharedPtr<JtShape> shape;
  int flags = 0;
};

class JtResidencyRequestManager {
public:
  // Queues a request; false for a request without a shape. A request for a shape
  // that is loaded is done at once and one for a shape already waiting is not queued
  // twice (a queued request holds its shape).
  bool post(const JtRequestInfo& request);
  // Carries out every queued request (the shape's data is read when it is not loaded)
  // and empties the queue; returns the number carried out.
  int processRequests();
  // Requests waiting.
  int numPending() const;

private:
  mutable std::mutex mutex_;
  std::vector<JtRequestInfo> queue_;
};

extern JtResidencyRequestManager* g_pInstanceJtResidencyRequestManager;
