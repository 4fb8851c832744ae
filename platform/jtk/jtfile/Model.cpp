// FileModel lookups, link resolution and the basic types.
#include <cstdio>
#include <random>

#include "JtFile.h"
#include "detail/Guids.h"
#include "detail/Segments.h"

namespace jtfile {

// The trailing return is reached only by a value cast from outside the enumerators; each listed
// code returns from its own case. Add a case here with each new Error, or its name prints as "?".
const char* errorName(Error e) {
  switch (e) {
    case Error::None: return "None";
    case Error::Truncated: return "Truncated";
    case Error::BadHeader: return "BadHeader";
    case Error::UnsupportedVersion: return "UnsupportedVersion";
    case Error::BadToc: return "BadToc";
    case Error::BadSegment: return "BadSegment";
    case Error::BadCompression: return "BadCompression";
    case Error::BadLsg: return "BadLsg";
    case Error::BadModel: return "BadModel";
    case Error::IncompatibleSegment: return "IncompatibleSegment";
    case Error::Io: return "Io";
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::Internal: return "Internal";
  }
  return "?";
}

// --- Guid ---------------------------------------------------------------------------

bool Guid::operator==(const Guid& o) const {
  if (d1 != o.d1 || d2 != o.d2 || d3 != o.d3) return false;
  for (int i = 0; i < 8; ++i)
    if (d4[i] != o.d4[i]) return false;
  return true;
}

// Compares d1, d2 and d3 as numbers, then d4 byte by byte, and the first difference decides. Two
// GUIDs are unordered exactly when operator== holds, so this is fit for sorted containers. The
// order is also that of the toString() text.
bool Guid::operator<(const Guid& o) const {
  if (d1 != o.d1) return d1 < o.d1;
  if (d2 != o.d2) return d2 < o.d2;
  if (d3 != o.d3) return d3 < o.d3;
  for (int i = 0; i < 8; ++i)
    if (d4[i] != o.d4[i]) return d4[i] < o.d4[i];
  return false;
}

bool Guid::isNull() const { return *this == Guid(); }

// Fields are zero-padded to fixed width in lower case, so equal GUIDs give identical text;
// resolveLinks() relies on that when it uses the text as a map key. The 36 characters and the
// final NUL fit in buf.
std::string Guid::toString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(d1), static_cast<unsigned>(d2), static_cast<unsigned>(d3), d4[0],
                d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
  return buf;
}

// Works in two stages: check all characters into nibbles, then assign the fields. Nothing in *this
// is written before the last check has passed, which is what keeps it unchanged on failure.
// Upper-case digits are accepted, though toString() never writes them.
bool Guid::parse(const std::string& text) {
  if (text.size() != 36) return false;
  // The length check and the four skipped hyphen positions leave exactly 36 - 4 = 32 digits, so k
  // cannot run past the array.
  uint8_t nibbles[32];
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    nibbles[k++] = static_cast<uint8_t>(v);
  }
  // Joins count hex digits, most significant first: the digits 1, 2, a, b give 0x12ab. At most 8
  // digits are asked for, which just fills the uint32_t.
  auto num = [&](size_t from, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  d1 = num(0, 8);
  d2 = static_cast<uint16_t>(num(8, 4));
  d3 = static_cast<uint16_t>(num(12, 4));
  // Each d4 byte takes two digits after the 16 used by d1 to d3: byte 0 reads nibbles 16 and 17,
  // byte 7 reads 30 and 31.
  for (size_t i = 0; i < 8; ++i) d4[i] = static_cast<uint8_t>(num(16 + 2 * i, 2));
  return true;
}

// The result of parse() is ignored on purpose: it leaves g at its null default when the text is
// bad, and a null pointer is turned into an empty string, which fails the length check.
Guid Guid::fromString(const char* text) {
  Guid g;
  g.parse(text ? text : "");
  return g;
}

Guid Guid::generate() {
  // Seeded once, on the first call; later calls go on drawing from the same sequence, two 64-bit
  // values per GUID.
  static std::mt19937_64 rng{std::random_device{}()};
  Guid g;
  const uint64_t a = rng(), b = rng();
  g.d1 = static_cast<uint32_t>(a >> 32);
  g.d2 = static_cast<uint16_t>(a >> 16);
  // Puts the version digit 4 in the top four bits and keeps twelve random ones: low bits 0xABCD
  // become 0x4BCD.
  g.d3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.d4[i] = static_cast<uint8_t>(b >> (8 * i));
  // Sets the top two bits to binary 10, the standard GUID variant, and keeps six random bits: 0xFF
  // becomes 0xBF. It must follow the loop, which fills d4[0] with plain random bits.
  g.d4[0] = static_cast<uint8_t>((g.d4[0] & 0x3F) | 0x80);
  return g;
}

// Shortens only the compared lengths, leaving the strings as they are. "Name" and "Name" plus two
// NULs both count as 4 characters and match; a NUL in the middle still counts as a character.
bool keyEquals(const std::string& a, const std::string& b) {
  size_t na = a.size(), nb = b.size();
  while (na > 0 && a[na - 1] == '\0') --na;
  while (nb > 0 && b[nb - 1] == '\0') --nb;
  return na == nb && a.compare(0, na, b, 0, nb) == 0;
}

bool isShapeKind(NodeKind k) {
  return k == NodeKind::TriStripSet || k == NodeKind::PolylineSet || k == NodeKind::PointSet ||
         k == NodeKind::PolygonSet || k == NodeKind::PrimitiveSet || k == NodeKind::NullShape;
}

// --- FileModel ----------------------------------------------------------------------

FormatInfo FileModel::format() const {
  FormatInfo f;
  f.major = header.major;
  f.minor = header.minor;
  f.bigEndian = header.bigEndian;
  return f;
}

void FileModel::reindex() {
  nodeIndex_.clear();
  attrIndex_.clear();
  atomIndex_.clear();
  propIndex_.clear();
  // The first entry of an id wins, as a reader resolving references in file order would.
  for (size_t i = 0; i < nodes.size(); ++i) nodeIndex_.emplace(nodes[i].id, i);
  for (size_t i = 0; i < attributes.size(); ++i) attrIndex_.emplace(attributes[i].id, i);
  for (size_t i = 0; i < atoms.size(); ++i) atomIndex_.emplace(atoms[i].id, i);
  for (size_t i = 0; i < propertyTables.size(); ++i) propIndex_.emplace(propertyTables[i].objectId, i);
}

// The range check catches an index left over from before entries were removed, but the id of the
// entry found is not compared again. After a removal or reorder, reindex() must run before these
// lookups give the right entry.
const Node* FileModel::node(int32_t id) const {
  const auto it = nodeIndex_.find(id);
  return it == nodeIndex_.end() || it->second >= nodes.size() ? nullptr : &nodes[it->second];
}
// Shares the const lookup. Casting const away is valid because this overload is only called on a
// non-const model.
Node* FileModel::node(int32_t id) {
  return const_cast<Node*>(static_cast<const FileModel*>(this)->node(id));
}
const Attribute* FileModel::attribute(int32_t id) const {
  const auto it = attrIndex_.find(id);
  return it == attrIndex_.end() || it->second >= attributes.size() ? nullptr : &attributes[it->second];
}
const PropertyAtom* FileModel::atom(int32_t id) const {
  const auto it = atomIndex_.find(id);
  return it == atomIndex_.end() || it->second >= atoms.size() ? nullptr : &atoms[it->second];
}
const PropertyTable* FileModel::properties(int32_t objectId) const {
  const auto it = propIndex_.find(objectId);
  return it == propIndex_.end() || it->second >= propertyTables.size() ? nullptr
                                                                        : &propertyTables[it->second];
}

// A linear scan that does not need reindex(). With duplicate ids the first segment wins, as in the
// map resolveLinks() builds.
int FileModel::segmentIndex(const Guid& id) const {
  for (size_t i = 0; i < segments.size(); ++i)
    if (segments[i].id == id) return static_cast<int>(i);
  return -1;
}

// The first pair whose key matches decides. If its value atom is missing the result is nullptr,
// even when a later pair has the same key. Pairs with a missing or non-string key atom are passed
// over.
const PropertyAtom* FileModel::property(int32_t objectId, const std::string& key) const {
  const PropertyTable* t = properties(objectId);
  if (!t) return nullptr;
  for (const PropertyPair& p : t->pairs) {
    const PropertyAtom* k = atom(p.keyAtom);
    if (k && k->kind == AtomKind::String && keyEquals(k->str, key)) return atom(p.valueAtom);
  }
  return nullptr;
}

std::string FileModel::propertyString(int32_t objectId, const std::string& key,
                                      const std::string& fallback) const {
  const PropertyAtom* v = property(objectId, key);
  if (!v || v->kind != AtomKind::String) return fallback;
  std::string s = v->str;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void FileModel::resolveLinks() {
  reindex();
  // emplace keeps the first index for a repeated GUID, matching segmentIndex() without a scan of
  // the segments for each link.
  std::unordered_map<std::string, int> segById;  // GUID text -> first segment index
  for (size_t i = 0; i < segments.size(); ++i) segById.emplace(segments[i].id.toString(), static_cast<int>(i));

  // Clears all derived fields in a pass of its own, so that a repeated call does not append to old
  // lists. It cannot be merged with the next loop, which adds parents to other nodes, including
  // ones not yet visited.
  for (Node& n : nodes) {
    n.parents.clear();
    n.instancedId = -1;
    n.shapeLods.clear();
    n.metadataLink = n.brepLink = n.xtBrepLink = n.wfRepLink = n.pmiLink = LateLink();
  }
  for (const Node& n : nodes) {
    for (int32_t c : n.children) {
      // A child id that is not in the model is skipped but stays in n.children. A node that lists
      // the same child twice is entered twice in that child's parents.
      Node* child = node(c);
      if (child) child->parents.push_back(n.id);
    }
  }
  // Instances fold onto the node they finally refer to; a chain longer than the
  // node count is a cycle and folds to nothing.
  for (Node& n : nodes) {
    if (n.kind != NodeKind::Instance || n.children.empty()) continue;
    int32_t target = n.children[0];
    size_t steps = 0;
    for (;;) {
      const Node* t = node(target);
      if (!t) break;
      if (t->kind != NodeKind::Instance) break;
      // An instance without a child ends the chain with no target. For a cycle of two nodes, A to
      // B to A, steps reaches 3, which exceeds the node count of 2, and the walk stops.
      if (t->children.empty() || ++steps > nodes.size()) {
        target = -1;
        break;
      }
      target = t->children[0];
    }
    // Looked up once more because the walk also stops at an id that is not in the model; such a
    // chain yields -1 as well.
    n.instancedId = node(target) ? target : -1;
  }
  // Late-loaded links, resolved by segment id through the TOC.
  for (Node& n : nodes) {
    const PropertyTable* t = properties(n.id);
    if (!t) continue;
    for (const PropertyPair& p : t->pairs) {
      const PropertyAtom* k = atom(p.keyAtom);
      const PropertyAtom* v = atom(p.valueAtom);
      // Only a string key with a late-loaded value makes a link; ordinary properties such as names
      // are passed over here.
      if (!k || !v || k->kind != AtomKind::String || v->kind != AtomKind::LateLoaded) continue;
      LateLink link;
      link.atomId = v->id;
      link.segmentId = v->late.segmentId;
      link.declaredType = v->late.segmentType;
      const auto it = segById.find(v->late.segmentId.toString());
      // A link whose segment is not in the TOC is still recorded with -1, so the atom and segment
      // id stay available; haveBrep() and its siblings then return false.
      link.segment = it == segById.end() ? -1 : it->second;
      // Shape LOD links accumulate in table order, while each other key holds a single link, so a
      // later pair with the same key replaces the earlier one.
      if (keyEquals(k->str, keys::kShapeImpl)) n.shapeLods.push_back(link);
      else if (keyEquals(k->str, keys::kMetadata)) n.metadataLink = link;
      else if (keyEquals(k->str, keys::kBrep)) n.brepLink = link;
      else if (keyEquals(k->str, keys::kXtBrep)) n.xtBrepLink = link;
      else if (keyEquals(k->str, keys::kWfRep)) n.wfRepLink = link;
      else if (keyEquals(k->str, keys::kPmi)) n.pmiLink = link;
    }
  }
}

// Depends on metadataLink, so resolveLinks() must have run since the last change to segments or
// properties. A partly decoded list is returned too; Segment::metadataComplete tells the
// difference. The pointer refers into the model's segment.
const std::vector<MetaProperty>* FileModel::metadataOf(int32_t nodeId) const {
  const Node* n = node(nodeId);
  if (!n || n->metadataLink.segment < 0 || static_cast<size_t>(n->metadataLink.segment) >= segments.size())
    return nullptr;
  const Segment& s = segments[static_cast<size_t>(n->metadataLink.segment)];
  return s.hasMetadata ? &s.metadata : nullptr;
}

std::vector<int32_t> FileModel::nestedPartitions() const {
  std::vector<int32_t> out;
  for (const Node& n : nodes)
    if (n.kind == NodeKind::Partition && n.id != rootId) out.push_back(n.id);
  return out;
}

// Overwrites all three fields, so an offset from an earlier error does not linger. A null err
// means the caller wants only the boolean result.
static void setError(ErrorInfo* err, Error code, const std::string& msg, uint64_t offset = 0) {
  if (!err) return;
  err->code = code;
  err->message = msg;
  err->offset = offset;
}

bool FileModel::segmentPayload(int segment, std::vector<uint8_t>& out, ErrorInfo* err,
                               size_t maxInflated) const {
  out.clear();
  if (segment < 0 || static_cast<size_t>(segment) >= segments.size()) {
    setError(err, Error::BadSegment, "no such segment");
    return false;
  }
  const Segment& s = segments[static_cast<size_t>(segment)];
  // Inflating and copying can both allocate large blocks; std::bad_alloc is turned into an error
  // result here instead of reaching the caller.
  try {
    std::vector<uint8_t> buffer;
    const uint8_t* view = nullptr;
    size_t n = 0;
    const detail::PayloadResult r =
        detail::payloadView(s.data.data(), s.data.size(), s.type, s.source, maxInflated, buffer, view, n);
    if (r == detail::PayloadResult::BadHeader) {
      setError(err, Error::BadSegment, "segment compression header malformed", s.sourceOffset);
      return false;
    }
    if (r != detail::PayloadResult::Ok) {
      setError(err, Error::BadCompression,
               r == detail::PayloadResult::TooLarge ? "segment inflates past the limit" : "segment does not inflate",
               s.sourceOffset);
      return false;
    }
    // The view points either into buffer, when the data was inflated, or into the segment's stored
    // bytes. The first case hands the buffer over without a copy; the second must copy, since the
    // model keeps its bytes.
    if (view == buffer.data()) out.swap(buffer);
    else out.assign(view, view + n);
    return true;
  } catch (const std::bad_alloc&) {
    setError(err, Error::OutOfMemory, "out of memory");
    return false;
  }
}

// Reads the element header straight from the stored bytes, with no inflation, which is why other
// segment types are refused. The span stays valid only while the segment's data is neither changed
// nor freed.
bool FileModel::shapeLodElement(int segment, ElementSpan& out, ErrorInfo* err) const {
  out = ElementSpan();
  if (segment < 0 || static_cast<size_t>(segment) >= segments.size()) {
    setError(err, Error::BadSegment, "no such segment");
    return false;
  }
  const Segment& s = segments[static_cast<size_t>(segment)];
  if (!seg::isShape(s.type)) {
    setError(err, Error::BadSegment, "not a shape segment", s.sourceOffset);
    return false;
  }
  if (s.status != SegmentStatus::Ok) {
    setError(err, Error::BadSegment, "shape segment damaged", s.sourceOffset);
    return false;
  }
  detail::Reader r(s.data.data(), s.data.size(), s.source.bigEndian);
  detail::ElementHeader h;
  // An end-of-elements marker parses as a header but carries no element, so it is refused as well.
  // The flag selects the 9.x/10.x header layout, which differs from that of 8.x.
  if (!detail::readElementHeader(r, detail::generationOf(s.source) >= 9, h) || h.marker) {
    setError(err, Error::BadSegment, "shape segment holds no whole element", s.sourceOffset);
    return false;
  }
  out.data = s.data.data() + h.start;
  out.size = h.end - h.start;
  // Header positions count from the start of the segment data, while bodyOffset counts from the
  // element: start 10 and bodyStart 40 would give 30.
  out.bodyOffset = h.bodyStart - h.start;
  out.typeId = h.typeId;
  out.baseType = h.baseType;
  out.objectId = h.objectId;
  out.format = s.source;
  return true;
}

// Like shapeLodElement(), but for any type, by way of segmentPayload(). Because out points into
// payload, the caller must keep payload alive and unmodified while using the span.
bool FileModel::firstElement(int segment, std::vector<uint8_t>& payload, ElementSpan& out, ErrorInfo* err,
                             size_t maxInflated) const {
  out = ElementSpan();
  if (segment < 0 || static_cast<size_t>(segment) >= segments.size()) {
    setError(err, Error::BadSegment, "no such segment");
    payload.clear();
    return false;
  }
  const Segment& s = segments[static_cast<size_t>(segment)];
  if (s.status != SegmentStatus::Ok) {
    setError(err, Error::BadSegment, "segment damaged", s.sourceOffset);
    payload.clear();
    return false;
  }
  // segmentPayload() has already filled err, so its more exact code and message are passed on.
  if (!segmentPayload(segment, payload, err, maxInflated)) return false;
  detail::Reader r(payload.data(), payload.size(), s.source.bigEndian);
  detail::ElementHeader h;
  if (!detail::readElementHeader(r, detail::generationOf(s.source) >= 9, h) || h.marker) {
    setError(err, Error::BadSegment, "segment holds no whole element", s.sourceOffset);
    return false;
  }
  out.data = payload.data() + h.start;
  out.size = h.end - h.start;
  out.bodyOffset = h.bodyStart - h.start;
  out.typeId = h.typeId;
  out.baseType = h.baseType;
  out.objectId = h.objectId;
  out.format = s.source;
  return true;
}

Segment makeElementSegment(const Guid& id, int32_t type, const std::vector<uint8_t>& element,
                           const FormatInfo& format) {
  Segment s;
  s.id = id;
  s.type = type;
  s.source = format;
  detail::Writer w(format.bigEndian);
  w.raw(element);
  detail::writeEndMarker(w);
  if (detail::generationOf(format) >= 9) {  // empty property table
    w.i16(1);
    w.i32(0);
  }
  // Shape types short-circuit past compression, since shapeLodElement() reads their bytes as
  // stored. The swap empties the writer, so w must not be used after it.
  if (seg::isShape(type) || !detail::compressPayload(w.bytes(), format, s.data)) s.data.swap(w.bytes());
  return s;
}

}  // namespace jtfile
