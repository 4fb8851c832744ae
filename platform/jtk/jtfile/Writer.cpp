// Writing a FileModel as a JT file.
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "JtFile.h"
#include "ReplacingFile.h"
#include "detail/ByteIO.h"
#include "detail/Guids.h"
#include "detail/Lsg.h"
#include "detail/Segments.h"

namespace jtfile {
namespace {

using detail::ElemType;
using detail::Writer;

bool fail(ErrorInfo* err, Error code, const std::string& msg) {
  if (err) {
    err->code = code;
    err->message = msg;
    err->offset = 0;
  }
  return false;
}

uint8_t baseTypeOf(NodeKind k) {
  if (k == NodeKind::Instance) return 0;
  if (isShapeKind(k)) return 2;
  return 1;
}

// Frames one LSG element: I32 length, GUID, base type, object id, body.
template <typename Body>
void writeElement(Writer& w, const Guid& type, uint8_t baseType, int32_t id, Body&& body) {
  const size_t start = w.size();
  w.i32(0);
  w.guid(type);
  w.u8(baseType);
  w.i32(id);
  body();
  w.patchI32(start, static_cast<int32_t>(w.size() - start - 4));
}

struct Prepared {
  Guid id;
  int32_t type;
  uint32_t tocReserved;
  const std::vector<uint8_t>* data;  // points into the model or into `owned`
  std::vector<uint8_t> owned;
};

bool buildLsg(const FileModel& m, int gen, bool be, std::vector<uint8_t>& payload, ErrorInfo* err) {
  // Object ids must be unique across the graph list and the atoms.
  std::set<int32_t> ids;
  auto claim = [&](int32_t id, const char* what) {
    if (ids.insert(id).second) return true;
    return fail(err, Error::BadModel, std::string("duplicate object id ") + std::to_string(id) + " (" + what + ")");
  };
  const Node* root = m.node(m.rootId);
  if (!root || root->kind != NodeKind::Partition) return fail(err, Error::BadModel, "the root is not a partition node");
  for (const Node& n : m.nodes)
    if (!claim(n.id, "node")) return false;
  for (const Attribute& a : m.attributes)
    if (!claim(a.id, "attribute")) return false;
  for (const OtherElement& o : m.otherElements)
    if (!claim(o.id, "element")) return false;
  for (const PropertyAtom& a : m.atoms)
    if (!claim(a.id, "property atom")) return false;
  // Elements written in this format: unknown layouts only in their own format.
  auto carries = [&](int srcMajor, bool srcBigEndian) {
    return srcMajor != 0 && detail::generationOf(FormatInfo{srcMajor, 0, srcBigEndian}) == gen && srcBigEndian == be;
  };
  std::set<int32_t> graph, atoms;
  for (const Node& n : m.nodes)
    if (n.kind != NodeKind::Unknown || carries(n.sourceMajor, n.sourceBigEndian)) graph.insert(n.id);
  for (const Attribute& a : m.attributes)
    if (a.kind != AttributeKind::Unknown || carries(a.sourceMajor, a.sourceBigEndian)) graph.insert(a.id);
  for (const OtherElement& o : m.otherElements)
    if (carries(o.sourceMajor, o.sourceBigEndian)) graph.insert(o.id);
  for (const PropertyAtom& a : m.atoms)
    if (a.kind != AtomKind::Unknown || carries(a.sourceMajor, a.sourceBigEndian)) atoms.insert(a.id);
  auto written = [&](const std::vector<int32_t>& ids) {
    std::vector<int32_t> out;
    out.reserve(ids.size());
    for (int32_t id : ids)
      if (graph.count(id)) out.push_back(id);
    return out;
  };

  Writer w(be);
  auto writeNode = [&](const Node& n) {
    if (!graph.count(n.id)) return;
    const bool same = carries(n.sourceMajor, n.sourceBigEndian);
    if (n.kind == NodeKind::Unknown) {
      writeElement(w, n.typeId, n.baseType, n.id, [&] { w.raw(n.extra); });
      return;
    }
    Node copy = n;
    copy.children = written(n.children);
    copy.attributes = written(n.attributes);
    writeElement(w, detail::guidOf(detail::elemTypeOf(n.kind)), baseTypeOf(n.kind), n.id,
                 [&] { detail::encodeNode(copy, gen, same, w); });
  };
  writeNode(*root);
  for (const Node& n : m.nodes)
    if (&n != root) writeNode(n);
  for (const Attribute& a : m.attributes) {
    if (!graph.count(a.id)) continue;
    const bool same = carries(a.sourceMajor, a.sourceBigEndian);
    Guid type = a.typeId;
    if (a.kind == AttributeKind::Material) type = detail::guidOf(ElemType::Material);
    else if (a.kind == AttributeKind::Transform) type = detail::guidOf(ElemType::Transform);
    else if (a.kind == AttributeKind::LightSet) type = detail::guidOf(ElemType::LightSet);
    Attribute copy = a;
    copy.lightIds = written(a.lightIds);
    writeElement(w, type, a.kind == AttributeKind::Unknown ? a.baseType : 3, a.id,
                 [&] { detail::encodeAttribute(copy, gen, same, w); });
  }
  for (const OtherElement& o : m.otherElements)
    if (graph.count(o.id)) writeElement(w, o.typeId, o.baseType, o.id, [&] { w.raw(o.body); });
  detail::writeEndMarker(w);

  for (const PropertyAtom& a : m.atoms) {
    if (!atoms.count(a.id)) continue;
    const bool same = carries(a.sourceMajor, a.sourceBigEndian);
    Guid type = a.typeId;
    uint8_t base = 5;
    switch (a.kind) {
      case AtomKind::String: type = detail::guidOf(ElemType::StringAtom); break;
      case AtomKind::Int: type = detail::guidOf(ElemType::IntAtom); break;
      case AtomKind::Float: type = detail::guidOf(ElemType::FloatAtom); break;
      case AtomKind::Date: type = detail::guidOf(ElemType::DateAtom); break;
      case AtomKind::LateLoaded: type = detail::guidOf(ElemType::LateLoadedAtom); base = 8; break;
      case AtomKind::ObjectRef: type = detail::guidOf(ElemType::ObjectRefAtom); break;
      case AtomKind::Unknown: base = a.baseType; break;
    }
    writeElement(w, type, base, a.id, [&] { detail::encodeAtom(a, gen, same, w); });
  }
  detail::writeEndMarker(w);

  // Property table, without references to atoms or objects that are not written.
  std::vector<const PropertyTable*> tables;
  for (const PropertyTable& t : m.propertyTables)
    if (graph.count(t.objectId)) tables.push_back(&t);
  w.i16(1);
  w.i32(static_cast<int32_t>(tables.size()));
  for (const PropertyTable* t : tables) {
    w.i32(t->objectId);
    for (const PropertyPair& p : t->pairs) {
      if (p.keyAtom == 0 || !atoms.count(p.keyAtom) || !atoms.count(p.valueAtom)) continue;
      w.i32(p.keyAtom);
      w.i32(p.valueAtom);
    }
    w.i32(0);
  }
  payload.swap(w.bytes());
  return true;
}

// The stored data of a metadata segment re-encoded for the target generation.
bool encodeMetadataSegment(const Segment& s, const FormatInfo& fmt, std::vector<uint8_t>& out) {
  const int gen = detail::generationOf(fmt);
  Writer w(fmt.bigEndian);
  const size_t start = w.size();
  w.i32(0);
  w.guid(detail::guidOf(ElemType::PropertyProxyMetaData));
  w.u8(9);
  if (gen >= 9) w.i32(0);
  detail::encodeMetadata(s.metadata, gen, w);
  w.patchI32(start, static_cast<int32_t>(w.size() - start - 4));
  detail::writeEndMarker(w);
  if (gen >= 9) {
    w.i16(1);
    w.i32(0);
  }
  return detail::compressPayload(w.bytes(), fmt, out);
}

bool sameFormat(const FormatInfo& a, const FormatInfo& b) {
  return detail::generationOf(a) == detail::generationOf(b) && a.bigEndian == b.bigEndian;
}

bool writeImpl(const FileModel& m, const WriteOptions& opt, std::vector<uint8_t>& out, ErrorInfo* err) {
  const FormatInfo& fmt = opt.format;
  if (fmt.major < 8 || fmt.major > 10 || fmt.minor < 0 || fmt.minor > 99)
    return fail(err, Error::UnsupportedVersion, "the writer writes JT 8.x, 9.x and 10.x");
  const int gen = detail::generationOf(fmt);
  const bool be = fmt.bigEndian;

  std::vector<uint8_t> lsgPayload;
  if (!buildLsg(m, gen, be, lsgPayload, err)) return false;

  std::vector<Prepared> segs;
  segs.reserve(m.segments.size() + 1);
  std::set<Guid> used;
  for (const Segment& s : m.segments) {
    if (s.type == seg::kLsg) continue;  // the LSG is always rebuilt
    if (!used.insert(s.id).second) return fail(err, Error::BadModel, "duplicate segment id " + s.id.toString());
  }
  Prepared lsg;
  lsg.id = m.header.lsgSegmentId;
  while (lsg.id.isNull() || used.count(lsg.id)) lsg.id = Guid::generate();
  lsg.type = seg::kLsg;
  lsg.tocReserved = 0;
  if (!detail::compressPayload(lsgPayload, fmt, lsg.owned)) return fail(err, Error::Internal, "LSG compression failed");
  lsg.data = nullptr;
  segs.push_back(std::move(lsg));

  for (const Segment& s : m.segments) {
    if (s.type == seg::kLsg) continue;
    Prepared p;
    p.id = s.id;
    p.type = s.type;
    p.tocReserved = s.tocReserved;
    p.data = nullptr;
    const bool canReencode = s.hasMetadata && s.metadataComplete;
    if (!s.data.empty() && sameFormat(s.source, fmt)) {
      p.data = &s.data;  // byte for byte
    } else if (canReencode) {
      if (!encodeMetadataSegment(s, fmt, p.owned)) return fail(err, Error::Internal, "metadata compression failed");
    } else if (s.data.empty()) {
      continue;  // nothing was read (the source segment lay outside its file)
    } else {
      char buf[160];
      std::snprintf(buf, sizeof buf, "segment %s (type %d) is %d.x %s data; the target is %d.x %s",
                    s.id.toString().c_str(), s.type, detail::generationOf(s.source),
                    s.source.bigEndian ? "big-endian" : "little-endian", gen, be ? "big-endian" : "little-endian");
      return fail(err, Error::IncompatibleSegment, buf);
    }
    segs.push_back(std::move(p));
  }
  for (Prepared& p : segs)
    if (!p.data) p.data = &p.owned;

  // Layout: header, TOC, segments in order.
  const size_t headerSize = gen >= 10 ? 109 : 105;
  const size_t entrySize = gen >= 10 ? 32 : 28;
  const uint64_t tocOffset = headerSize;
  uint64_t offset = tocOffset + 4 + entrySize * segs.size();
  std::vector<uint64_t> offsets;
  for (const Prepared& p : segs) {
    offsets.push_back(offset);
    const uint64_t len = detail::kSegmentHeaderSize + p.data->size();
    if (len > 0x7FFFFFFFu) return fail(err, Error::BadModel, "segment too large");
    offset += len;
  }
  if (gen < 10 && offset > 0x7FFFFFFFu) return fail(err, Error::BadModel, "file too large for 32-bit offsets");

  Writer w(be);
  std::string text = "Version " + std::to_string(fmt.major) + "." + std::to_string(fmt.minor) + " JT";
  if (!opt.writerName.empty()) text += " " + opt.writerName;
  if (text.size() > 75) text.resize(75);
  text.resize(75, ' ');
  w.raw(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  static const uint8_t kTail[5] = {0x20, 0x0A, 0x0D, 0x0A, 0x20};  // text/binary transfer check
  w.raw(kTail, 5);
  w.u8(be ? 1 : 0);
  w.i32(0);  // empty field
  if (gen >= 10) w.u64(tocOffset);
  else w.i32(static_cast<int32_t>(tocOffset));
  w.guid(segs.front().id);

  w.i32(static_cast<int32_t>(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    const Prepared& p = segs[i];
    w.guid(p.id);
    const uint64_t len = detail::kSegmentHeaderSize + p.data->size();
    if (gen >= 10) {
      w.u64(offsets[i]);
      w.u32(static_cast<uint32_t>(len));
    } else {
      w.i32(static_cast<int32_t>(offsets[i]));
      w.i32(static_cast<int32_t>(len));
    }
    w.u32((static_cast<uint32_t>(p.type) << 24) | (p.tocReserved & 0xFFFFFFu));
  }
  for (const Prepared& p : segs) {
    w.guid(p.id);
    w.i32(p.type);
    w.i32(static_cast<int32_t>(detail::kSegmentHeaderSize + p.data->size()));
    w.raw(*p.data);
  }
  out.swap(w.bytes());
  return true;
}

}  // namespace

bool writeFile(const FileModel& model, const WriteOptions& options, std::vector<uint8_t>& out, ErrorInfo* err) {
  out.clear();
  if (err) *err = ErrorInfo();
  try {
    if (writeImpl(model, options, out, err)) return true;
  } catch (const std::bad_alloc&) {
    fail(err, Error::OutOfMemory, "out of memory while writing");
  } catch (...) {
    fail(err, Error::Internal, "unexpected failure while writing");
  }
  out.clear();
  return false;
}

bool writeFileAtomic(const FileModel& model, const WriteOptions& options, const std::string& path, ErrorInfo* err) {
  // Everything is serialised before the target is touched, so a target that is also
  // the model's source file is safe.
  std::vector<uint8_t> bytes;
  if (!writeFile(model, options, bytes, err)) return false;
  try {
    ReplacingFile out(path);
    if (!out.open() || !out.write(bytes.data(), bytes.size()) || !out.commit())
      return fail(err, Error::Io, "cannot write " + out.error());
    return true;
  } catch (const std::bad_alloc&) {
    return fail(err, Error::OutOfMemory, "out of memory while writing");
  }
}

FormatInfo chooseWriteFormat(const FileModel& model) {
  FormatInfo chosen;  // 8.1 little-endian
  bool have = false;
  for (const Segment& s : model.segments) {
    if (s.type == seg::kLsg || s.data.empty()) continue;
    if (s.hasMetadata && s.metadataComplete) continue;  // re-encodable in any generation
    if (!have) {
      chosen = s.source;
      have = true;
    } else if (!sameFormat(chosen, s.source)) {
      return FormatInfo();  // mixed sources: no single generation keeps them all
    }
  }
  return chosen;
}

}  // namespace jtfile
