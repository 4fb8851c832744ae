// Bodies of the LSG elements (nodes, attributes, property atoms) and of the property
// proxy metadata element: decoding from and encoding to the layouts of 8.x, 9.x, 10.x.
//
// A body is the object data after the element header (length, GUID, base type, object
// id).  Decoders work on a reader bounded by the element; bytes left after the known
// fields go to `extra`.  A decoder returns false when the body is shorter than its
// fields, and the caller then keeps the element as opaque bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "JtFile.h"
#include "detail/ByteIO.h"
#include "detail/Guids.h"

namespace jtfile {
namespace detail {

bool decodeNode(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, Node& out);
bool decodeAttribute(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, Attribute& out);
bool decodeAtom(ElemType t, const uint8_t* body, size_t n, int gen, bool bigEndian, PropertyAtom& out);

// Encoders write the body only (the caller frames it); `extra` is appended when
// withExtra is set (the element comes from the target's generation).
void encodeNode(const Node& n, int gen, bool withExtra, Writer& w);
void encodeAttribute(const Attribute& a, int gen, bool withExtra, Writer& w);
void encodeAtom(const PropertyAtom& a, int gen, bool withExtra, Writer& w);

// Property proxy metadata element body.  complete is false when decoding stopped at an
// unknown value type or ran out of bytes before the terminating empty key.
void decodeMetadata(const uint8_t* body, size_t n, int gen, bool bigEndian, std::vector<MetaProperty>& out,
                    bool& complete);
void encodeMetadata(const std::vector<MetaProperty>& props, int gen, Writer& w);

}  // namespace detail
}  // namespace jtfile
