// Streams over memory and over files, in the shell's form (read-only).
//
//   IStream* s = SHCreateMemStream(bytes, size);   // one reference for the caller
//   ...
//   s->Release();
//
// Both give 64-bit seek pointers; a clone shares the bytes (or the open file) and
// keeps a seek pointer of its own, so a stream and its clones can be read from
// different threads at once (one thread per stream object). Reference counts are
// atomic.
#pragma once

#include <com/IStream.h>

// A new stream over a copy of the cbInit bytes at pInit (pInit can be null when
// cbInit is 0), holding one reference for the caller, seek pointer at 0. Null when
// memory runs out.
IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit);

// *ppstm := a new stream over the file pszFile (UTF-8 path), holding one reference
// for the caller, seek pointer at 0. grfMode must be STGM_READ. The file is opened
// once and read at each stream's own pointer. Fails with E_POINTER for a null
// ppstm, E_INVALIDARG for a null path or another mode, STG_E_FILENOTFOUND,
// STG_E_ACCESSDENIED (also for a directory) or E_FAIL; *ppstm is then null.
HRESULT SHCreateStreamOnFileA(const char* pszFile, DWORD grfMode, IStream** ppstm);
