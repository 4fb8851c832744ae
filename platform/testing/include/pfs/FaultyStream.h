// A COM memory stream with fault seams, for tests of readers of IStreams.
//
// A stream and its clones share their bytes and one Control: a test arms a fault
// on every reader at once and reads what they did from its counters (which outlive
// the streams). Offsets are 64 bits; a pattern stream of any size stores nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <com/IStream.h>

namespace pfs {

class FaultyStream final : public IStream {
public:
  struct Control {
    // Seams; a negative offset is disarmed.
    std::atomic<bool> failClone{false};    // Clone gives E_OUTOFMEMORY
    std::atomic<int64_t> failReadAt{-1};   // a Read whose span holds this byte copies what lies
                                           // before it, then fails (STG_E_READFAULT)
    std::atomic<int64_t> shortReadAt{-1};  // a Read that would run past this byte stops at it
                                           // (S_OK, fewer bytes); the next Read goes on
    std::atomic<int64_t> endAt{-1};        // the stream ends at this byte
    std::atomic<int64_t> seekSkew{0};      // a Seek lands this many bytes past its target
                                           // and reports where it landed
    std::atomic<bool> failSeek{false};     // Seek gives STG_E_SEEKERROR without moving

    // What happened, over the stream and all its clones.
    std::atomic<int> reads{0}, seeks{0}, clones{0}, addRefs{0}, releases{0};
    std::atomic<int> live{0};  // stream objects alive
  };

  // A new stream over bytes, holding one reference for the caller.
  static FaultyStream* create(std::vector<uint8_t> bytes);
  // A new stream of size bytes whose byte p is patternByte(p).
  static FaultyStream* createPattern(uint64_t size);
  static uint8_t patternByte(uint64_t p) { return static_cast<uint8_t>((p * 2654435761u) >> 13); }

  const std::shared_ptr<Control>& control() const { return control_; }
  ULONG refs() const { return refs_.load(); }
  uint64_t pointer() const { return pointer_.load(); }

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT Clone(IStream** ppstm) override;

private:
  struct Bytes;
  FaultyStream(std::shared_ptr<const Bytes> bytes, std::shared_ptr<Control> control, uint64_t pointer);
  ~FaultyStream();
  uint64_t size() const;

  std::shared_ptr<const Bytes> bytes_;
  std::shared_ptr<Control> control_;
  std::atomic<uint64_t> pointer_;  // atomic: Clone may copy it while another thread reads
  std::atomic<ULONG> refs_{1};
};

}  // namespace pfs
