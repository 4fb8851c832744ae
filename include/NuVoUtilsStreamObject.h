// NuVoUtilsStreamObject: the toolkit's byte stream over a COM IStream that the
// host owns. Read-only; every read and seek is recorded in the suite's performance
// log ("Read", "Seek").
//
//   IStream* s = SHCreateMemStream(bytes, size);  // the host's stream
//   NuVoUtilsStreamStorageLocation* loc = ...;    // see NuVoUtilsStreamStorageLocation.h
//   loc->setStreamObject(new NuVoUtilsStreamObject(s));
//   s->Release();                                 // the stream object keeps its own reference
//
// Positions are 64-bit byte offsets from the start of the stream. The object's
// position is the only seek pointer it trusts: every read first seeks the COM
// stream there and checks where it landed, so a host (or another object sharing
// the stream) that moves the COM pointer in between never makes it read the wrong
// bytes. A read or seek that fails marks the stream failed (hasFailed) until it is
// opened again, so a reader that goes on reads nothing rather than bytes from the
// wrong place.
//
// One stream object is not safe for concurrent use; a copy reads through its own
// clone of the COM stream and can be used on another thread.
#pragma once

#include <com/IStream.h>
#include <jtk/JtStorage.h>

#include <NuVoUtilsExport.h>

class NUVO_API NuVoUtilsStreamObject : public JtByteStream {
  JT_DECLARE_TYPE(NuVoUtilsStreamObject)
public:
  // stream: the COM stream, can be null (the object then reports itself not open);
  // the object adds one COM reference. Position 0.
  explicit NuVoUtilsStreamObject(IStream* stream);
  // A new object over a clone of other's COM stream (IStream::Clone; the object owns
  // the reference Clone hands out), at position 0. When Clone fails or other has no
  // stream, the new object has none (not open).
  NuVoUtilsStreamObject(const NuVoUtilsStreamObject& other);
  // Shares other's COM stream (one more COM reference; the one held before is
  // released) and takes its position.
  NuVoUtilsStreamObject& operator=(const NuVoUtilsStreamObject& other);
  // Always false: two stream objects are never the same stream.
  bool operator==(const NuVoUtilsStreamObject& other) const;
  // Releases the COM reference.
  ~NuVoUtilsStreamObject() override;

  // Reads up to count bytes at the position into buffer; read := the number read
  // (fewer at the end of the stream), and the position moves on by it. count 0:
  // returns at once, read not written, nothing logged. No stream: read := 0. A COM
  // stream that fails, lands elsewhere when seeked to the position, or reports more
  // bytes than asked: read := 0, position unchanged, the stream marked failed.
  // buffer must not be null when count is not 0.
  // @throw Jt::StdException (function text of readBytes, "ptr", code 1) for a null
  //        buffer.
  void readBytes(unsigned char* buffer, unsigned count, unsigned& read) override;
  // Does nothing: the host's stream is never written.
  void writeBytes(const unsigned char* buffer, unsigned count) override;
  // Moves the position to position (bytes from the start) when the COM stream
  // reaches exactly that offset; otherwise the position stays and the stream is
  // marked failed. Offsets past 2^63 - 1 cannot be reached.
  void seek(unsigned long long position) override;
  // position := the position.
  void getPosition(unsigned long long& position) override;
  // Prefetch is not done: prefetched := 0.
  void readPrefetch(unsigned count, unsigned& prefetched) override;

protected:
  // Position 0; true when a stream is held.
  bool _open() override;
  // Does nothing (the COM reference is kept until destruction).
  bool _close() override;
  // True when a stream is held.
  bool _isOpen() const override;

private:
  // Seeks the COM stream to position; true when it reports landing exactly there.
  bool seekComTo(unsigned long long position);

  IStream* stream_;
  unsigned long long position_;
};
