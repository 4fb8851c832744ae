// The process-wide XT utility manager slot.
#include <suite/CKelmetMgr.h>

#include <atomic>

namespace {
std::atomic<CKelmetMgr*> g_manager{nullptr};
}

CKelmetMgr* CKelmetMgr::the() { return g_manager.load(std::memory_order_acquire); }

CKelmetMgr* CKelmetMgr::install(CKelmetMgr* mgr) { return g_manager.exchange(mgr, std::memory_order_acq_rel); }
