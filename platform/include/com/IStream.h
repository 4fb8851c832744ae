// COM streams: the result codes, 64-bit offsets and the IStream interface through
// which hosts hand JT data to the toolkit.
//
// Only what reading needs is declared: reference counting (AddRef, Release),
// Read, Seek and Clone. Widths are those of the COM ABI on every platform: ULONG
// and DWORD are 32 bits, HRESULT is a signed 32-bit code (negative is a failure),
// offsets are 64 bits.
//
// Semantics the toolkit relies on:
//   - Read(pv, cb, pcbRead) copies up to cb bytes from the seek pointer into pv,
//     advances the pointer by what it copied and stores that count in *pcbRead
//     (pcbRead can be null). Fewer bytes than asked (S_FALSE or S_OK) means the
//     end was reached; a failure code means nothing usable was read.
//   - Seek(move, origin, pNew) moves the seek pointer to move bytes from the
//     origin and stores the new pointer in *pNew (can be null). A pointer past the
//     end is allowed (reads there give 0 bytes); a negative one fails.
//   - Clone(&out) gives a new stream over the same bytes, holding one reference
//     for the caller, whose seek pointer starts where this one's is and then moves
//     on its own.
//   - A new stream holds one reference for its creator; Release of the last one
//     destroys it.
#pragma once

#include <cstdint>

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef uint32_t UINT;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
};

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);

// Seek origins.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Access modes of streams over files (read-only is the only one offered).
constexpr DWORD STGM_READ = 0x00000000u;

struct IStream {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
  // Streams are destroyed by their last Release, never through this interface.
  ~IStream() = default;
};
