// Reading a JT file held in memory into a FileModel.
#include <cstdio>
#include <new>

#include "JtFile.h"
#include "detail/ByteIO.h"
#include "detail/Guids.h"
#include "detail/Lsg.h"
#include "detail/Segments.h"

namespace jtfile {
namespace {

using detail::ElemType;
using detail::ElementHeader;
using detail::Reader;

bool fail(ErrorInfo* err, Error code, const std::string& msg, uint64_t offset = 0) {
  if (err) {
    err->code = code;
    err->message = msg;
    err->offset = offset;
  }
  return false;
}

// "Version M.m ...": the digits after "Version " give the generation.
bool parseVersion(const uint8_t* p, size_t n, int& major, int& minor) {
  static const char kPrefix[] = "Version ";
  if (n < 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (p[i] != static_cast<uint8_t>(kPrefix[i])) return false;
  size_t i = 8;
  auto number = [&](int& v) {
    const size_t start = i;
    v = 0;
    while (i < n && i - start < 4 && p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i++] - '0');
    return i > start;
  };
  if (!number(major)) return false;
  if (i >= n || p[i] != '.') return false;
  ++i;
  return number(minor);
}

bool readHeader(const uint8_t* data, size_t size, FileHeader& h, ErrorInfo* err) {
  int major = 0, minor = 0;
  if (!parseVersion(data, size < 80 ? size : 80, major, minor)) {
    if (size < 80 && size >= 1) {
      // A prefix of "Version " is a truncated header, anything else is not JT.
      bool prefix = true;
      static const char kPrefix[] = "Version ";
      for (size_t i = 0; i < size && i < 8; ++i) prefix = prefix && data[i] == static_cast<uint8_t>(kPrefix[i]);
      if (prefix) return fail(err, Error::Truncated, "file ends inside the header");
    }
    return fail(err, size == 0 ? Error::Truncated : Error::BadHeader, "no JT version text");
  }
  if (major < 8 || major > 10) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "JT version %d.%d is not supported", major, minor);
    return fail(err, Error::UnsupportedVersion, buf);
  }
  h.major = major;
  h.minor = minor;
  h.headerSize = major >= 10 ? 109 : 105;
  if (size < h.headerSize) return fail(err, Error::Truncated, "file ends inside the header");
  h.versionText.assign(reinterpret_cast<const char*>(data), 80);
  const uint8_t order = data[80];
  if (order > 1) return fail(err, Error::BadHeader, "byte order byte is neither 0 nor 1", 80);
  h.bigEndian = order == 1;
  Reader r(data, size, h.bigEndian);
  r.seek(81);
  h.emptyField = r.i32();
  if (major >= 10) {
    h.tocOffset = r.u64();
  } else {
    const int32_t off = r.i32();
    if (off < 0) return fail(err, Error::BadToc, "negative TOC offset", 85);
    h.tocOffset = static_cast<uint64_t>(off);
  }
  h.lsgSegmentId = r.guid();
  return r.ok() || fail(err, Error::Truncated, "file ends inside the header");
}

bool readToc(const uint8_t* data, size_t size, FileModel& m, ErrorInfo* err) {
  const FileHeader& h = m.header;
  const bool g10 = h.major >= 10;
  const size_t entrySize = g10 ? 32 : 28;
  if (h.tocOffset > size || size - h.tocOffset < 4)
    return fail(err, Error::Truncated, "TOC lies past the end of the file", h.tocOffset);
  Reader r(data, size, h.bigEndian);
  r.seek(static_cast<size_t>(h.tocOffset));
  const int32_t count = r.i32();
  if (count < 0) return fail(err, Error::BadToc, "negative TOC entry count", h.tocOffset);
  if (static_cast<size_t>(count) > r.remaining() / entrySize)
    return fail(err, Error::Truncated, "TOC entries run past the end of the file", h.tocOffset);
  FormatInfo fmt = m.format();
  m.segments.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Segment s;
    s.id = r.guid();
    uint64_t offset;
    uint64_t length;
    if (g10) {
      offset = r.u64();
      length = r.u32();
    } else {
      const int32_t o = r.i32(), l = r.i32();
      offset = o < 0 ? UINT64_MAX : static_cast<uint64_t>(o);
      length = l < 0 ? 0 : static_cast<uint64_t>(l);
    }
    const uint32_t attributes = r.u32();
    s.type = static_cast<int32_t>(attributes >> 24);
    s.tocReserved = attributes & 0xFFFFFFu;
    s.source = fmt;
    s.sourceOffset = offset;
    if (length < detail::kSegmentHeaderSize) {
      s.status = SegmentStatus::BadHeader;
    } else if (offset > size || length > size - offset) {
      s.status = SegmentStatus::Truncated;
    } else {
      // The segment header repeats the TOC's id, type and length; the TOC wins.
      const size_t begin = static_cast<size_t>(offset) + detail::kSegmentHeaderSize;
      size_t end = static_cast<size_t>(offset + length);
      detail::CompressionInfo ci;
      if (detail::readCompressionInfo(data + begin, end - begin, s.type, fmt, ci) && ci.compressed) {
        // A compressed stream may run past the segment end: read it as stated, as far
        // as the file holds it.
        const uint64_t streamEnd = uint64_t(begin) + ci.streamOffset + ci.streamLength;
        if (streamEnd > end) end = static_cast<size_t>(streamEnd < size ? streamEnd : size);
      }
      s.data.assign(data + begin, data + end);
    }
    m.segments.push_back(std::move(s));
  }
  return true;
}

// Decodes the LSG payload: graph elements, marker, property atoms, marker, property table.
bool readLsg(const uint8_t* p, size_t n, FileModel& m, ErrorInfo* err, uint64_t segOffset) {
  const int gen = detail::generationOf(m.format());
  const bool be = m.header.bigEndian;
  Reader r(p, n, be);
  ElementHeader h;
  // Graph list.
  for (;;) {
    if (!detail::readElementHeader(r, true, h))
      return fail(err, Error::BadLsg, "graph element list: malformed element or missing end marker", segOffset);
    if (h.marker) break;
    const ElemType t = detail::classify(h.typeId);
    const uint8_t* body = p + h.bodyStart;
    const size_t bodySize = h.end - h.bodyStart;
    if (detail::isNodeType(t) || (t == ElemType::Unknown && h.baseType <= 2)) {
      Node node;
      if (t == ElemType::Unknown || !detail::decodeNode(t, body, bodySize, gen, be, node)) {
        node = Node();
        node.kind = NodeKind::Unknown;
        node.extra.assign(body, body + bodySize);
        node.sourceMajor = gen;
        node.sourceBigEndian = be;
      }
      node.id = h.objectId;
      node.typeId = h.typeId;
      node.baseType = h.baseType;
      m.nodes.push_back(std::move(node));
    } else if (detail::isKnownAttributeType(t) || (t == ElemType::Unknown && h.baseType == 3)) {
      Attribute a;
      if (!detail::decodeAttribute(t, body, bodySize, gen, be, a)) {
        a = Attribute();
        a.kind = AttributeKind::Unknown;
        a.extra.assign(body, body + bodySize);
        a.sourceMajor = gen;
        a.sourceBigEndian = be;
      }
      a.id = h.objectId;
      a.typeId = h.typeId;
      a.baseType = h.baseType;
      m.attributes.push_back(std::move(a));
    } else {
      OtherElement o;
      o.id = h.objectId;
      o.typeId = h.typeId;
      o.baseType = h.baseType;
      o.body.assign(body, body + bodySize);
      o.sourceMajor = gen;
      o.sourceBigEndian = be;
      m.otherElements.push_back(std::move(o));
    }
    r.seek(h.end);
  }
  // Property atom list.
  for (;;) {
    if (!detail::readElementHeader(r, true, h))
      return fail(err, Error::BadLsg, "property atom list: malformed element or missing end marker", segOffset);
    if (h.marker) break;
    const ElemType t = detail::classify(h.typeId);
    const uint8_t* body = p + h.bodyStart;
    const size_t bodySize = h.end - h.bodyStart;
    PropertyAtom a;
    if (!detail::isAtomType(t) || !detail::decodeAtom(t, body, bodySize, gen, be, a)) {
      a = PropertyAtom();
      a.kind = AtomKind::Unknown;
      a.extra.assign(body, body + bodySize);
      a.sourceMajor = gen;
      a.sourceBigEndian = be;
    }
    a.id = h.objectId;
    a.typeId = h.typeId;
    a.baseType = h.baseType;
    m.atoms.push_back(std::move(a));
    r.seek(h.end);
  }
  // Property table: I16 version, I32 table count, per table an object id and
  // key/value atom id pairs ended by key 0.
  r.i16();
  const int32_t tables = r.i32();
  if (!r.ok() || tables < 0 || static_cast<size_t>(tables) > r.remaining() / 8)
    return fail(err, Error::BadLsg, "property table count malformed", segOffset);
  m.propertyTables.reserve(static_cast<size_t>(tables));
  for (int32_t i = 0; i < tables; ++i) {
    PropertyTable t;
    t.objectId = r.i32();
    for (;;) {
      const int32_t key = r.i32();
      if (!r.ok()) return fail(err, Error::BadLsg, "property table runs past the segment", segOffset);
      if (key == 0) break;
      PropertyPair pp;
      pp.keyAtom = key;
      pp.valueAtom = r.i32();
      t.pairs.push_back(pp);
    }
    m.propertyTables.push_back(std::move(t));
  }
  // The root is the first graph element, normally a partition.
  m.rootId = -1;
  for (const Node& node : m.nodes)
    if (node.kind == NodeKind::Partition) {
      m.rootId = node.id;
      break;
    }
  if (m.rootId < 0 && !m.nodes.empty()) m.rootId = m.nodes.front().id;
  return true;
}

void readMetadataSegment(Segment& s, size_t maxInflated) {
  std::vector<uint8_t> buffer;
  const uint8_t* view = nullptr;
  size_t n = 0;
  const detail::PayloadResult pr =
      detail::payloadView(s.data.data(), s.data.size(), s.type, s.source, maxInflated, buffer, view, n);
  if (pr != detail::PayloadResult::Ok) {
    s.status = pr == detail::PayloadResult::BadHeader ? SegmentStatus::BadHeader : SegmentStatus::BadCompression;
    return;
  }
  const int gen = detail::generationOf(s.source);
  Reader r(view, n, s.source.bigEndian);
  ElementHeader h;
  if (!detail::readElementHeader(r, gen >= 9, h) || h.marker) return;
  if (detail::classify(h.typeId) != ElemType::PropertyProxyMetaData) return;
  s.hasMetadata = true;
  detail::decodeMetadata(view + h.bodyStart, h.end - h.bodyStart, gen, s.source.bigEndian, s.metadata,
                         s.metadataComplete);
}

bool readImpl(const uint8_t* data, size_t size, FileModel& m, ErrorInfo* err, const ReadOptions& opt) {
  if (!data && size) return fail(err, Error::Internal, "null data");
  if (!readHeader(data, size, m.header, err)) return false;
  if (!readToc(data, size, m, err)) return false;
  // The LSG segment: the header names it; fall back on the first LSG-type segment.
  m.lsgSegment = m.segmentIndex(m.header.lsgSegmentId);
  if (m.lsgSegment < 0 || m.segments[static_cast<size_t>(m.lsgSegment)].type != seg::kLsg) {
    for (size_t i = 0; i < m.segments.size(); ++i)
      if (m.segments[i].type == seg::kLsg) {
        m.lsgSegment = static_cast<int>(i);
        break;
      }
  }
  if (m.lsgSegment < 0) return fail(err, Error::BadLsg, "no LSG segment in the TOC");
  const Segment& lsg = m.segments[static_cast<size_t>(m.lsgSegment)];
  if (lsg.status == SegmentStatus::Truncated)
    return fail(err, Error::Truncated, "LSG segment runs past the end of the file", lsg.sourceOffset);
  if (lsg.status != SegmentStatus::Ok)
    return fail(err, Error::BadSegment, "LSG segment header malformed", lsg.sourceOffset);
  {
    std::vector<uint8_t> buffer;
    const uint8_t* view = nullptr;
    size_t n = 0;
    const detail::PayloadResult pr = detail::payloadView(lsg.data.data(), lsg.data.size(), lsg.type, lsg.source,
                                                         opt.maxInflatedSegment, buffer, view, n);
    if (pr == detail::PayloadResult::BadHeader)
      return fail(err, Error::BadSegment, "LSG compression header malformed", lsg.sourceOffset);
    if (pr != detail::PayloadResult::Ok)
      return fail(err, Error::BadCompression,
                  pr == detail::PayloadResult::TooLarge ? "LSG inflates past the limit" : "LSG does not inflate",
                  lsg.sourceOffset);
    if (!readLsg(view, n, m, err, lsg.sourceOffset)) return false;
  }
  for (Segment& s : m.segments)
    if (s.type == seg::kMetaData && s.status == SegmentStatus::Ok) readMetadataSegment(s, opt.maxInflatedSegment);
  m.resolveLinks();
  return true;
}

}  // namespace

bool readFile(const uint8_t* data, size_t size, FileModel& out, ErrorInfo* err, const ReadOptions& options) {
  out = FileModel();
  if (err) *err = ErrorInfo();
  try {
    if (readImpl(data, size, out, err, options)) return true;
  } catch (const std::bad_alloc&) {
    fail(err, Error::OutOfMemory, "out of memory while reading");
  } catch (...) {
    fail(err, Error::Internal, "unexpected failure while reading");
  }
  out = FileModel();
  return false;
}

bool readFilePath(const std::string& path, FileModel& out, ErrorInfo* err, const ReadOptions& options) {
  std::vector<uint8_t> bytes;
  try {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(err, Error::Io, "cannot open " + path);
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return fail(err, Error::Io, "cannot read " + path);
  } catch (const std::bad_alloc&) {
    return fail(err, Error::OutOfMemory, "out of memory reading " + path);
  }
  return readFile(bytes.data(), bytes.size(), out, err, options);
}

}  // namespace jtfile
