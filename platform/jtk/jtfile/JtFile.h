// Byte-level reader and writer of JT files (versions 8.x, 9.x and 10.x) and the plain
// in-memory file model they share.
//
// The model mirrors the file: a header, the segments of the table of contents, and the
// decoded logical scene graph (LSG): graph nodes, attributes, property atoms and the
// property table, all referring to each other by object id.  Nothing here builds
// scene-graph objects; the storage layer maps a FileModel onto its own classes and
// back.
//
// Reading:  readFile(bytes, size, model, &err) decodes a whole file held in memory.
//   Bad input never reads outside the buffer and never throws: the result is false
//   and err says why.  A segment other than the LSG that is damaged (outside the
//   file, bad compression) is kept with a non-Ok status and does not fail the read.
// Writing:  writeFile(model, options, bytes, &err) serialises a model; writeFileAtomic
//   writes the bytes to a temporary file in the target folder and renames it into
//   place (ReplacingFile).  Segments carried over from a source are copied as stored (byte for byte)
//   when the target has their generation and byte order.
//
// Conventions:
//   - Object ids are those of the file (unique within the LSG).  Child, attribute and
//     property references are object ids; a reference to a missing id is kept as read.
//   - Strings are UTF-8 (converted from the file's UTF-16), trailing NULs kept as read;
//     compare keys with keyEquals(), which ignores them.
//   - Transform matrices are 16 doubles in file order: row-major, applied to row
//     vectors, translation in elements 12, 13 and 14.
//   - Boxes are min corner then max corner, in the node's own coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "shape/ShapeCodec.h"  // FormatInfo, shared with the shape LOD codecs

namespace jtfile {

// ---------------------------------------------------------------------------------
// Errors

enum class Error {
  None,
  Truncated,           // the data ends inside a structure the file declares
  BadHeader,           // not a JT header (version text or byte order)
  UnsupportedVersion,  // a JT file of a major version other than 8, 9 or 10
  BadToc,              // table of contents outside the file or inconsistent
  BadSegment,          // a segment the operation needs lies outside the file or is malformed
  BadCompression,      // a compressed segment does not inflate, or inflates past the limit
  BadLsg,              // the logical scene graph segment is malformed
  BadModel,            // writer: the model is inconsistent (missing root, duplicate ids ...)
  IncompatibleSegment, // writer: a carried-over segment's generation or byte order differs
                       // from the target and its content cannot be converted
  Io,                  // a file could not be read, written or renamed
  OutOfMemory,
  Internal
};

struct ErrorInfo {
  Error code = Error::None;
  std::string message;
  uint64_t offset = 0;  // file offset where the problem was found, when known
};

const char* errorName(Error e);

// ---------------------------------------------------------------------------------
// Basic types

struct Guid {
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  uint8_t d4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  bool operator==(const Guid& o) const;
  bool operator!=(const Guid& o) const { return !(*this == o); }
  bool operator<(const Guid& o) const;
  bool isNull() const;
  // Registry form, lower case: aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.
  std::string toString() const;
  // Parses the registry form; false (and *this unchanged) on malformed text.
  bool parse(const std::string& text);
  static Guid fromString(const char* text);  // for constants; null GUID on bad text
  static Guid generate();                    // a random (version 4) GUID
};

struct BBox {
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
};

struct CountRange {
  int32_t min = 0, max = 0;
};

struct Date {
  int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool hasUtcOffset = false;  // 10.x date atoms of version 3 carry an F32 after the fields
  float utcOffset = 0;
};

// True when a and b are equal once trailing NUL characters are ignored.
bool keyEquals(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------------
// Segments

namespace seg {
constexpr int32_t kLsg = 1, kBrep = 2, kPmi = 3, kMetaData = 4, kShape = 6, kShapeLod0 = 7,
                  kShapeLod9 = 16, kXtBrep = 17, kWireframe = 18, kUlp = 20, kLwpa = 24,
                  kMultiXtBrep = 30, kStepBrep = 32;
inline bool isShape(int32_t t) { return t >= kShape && t <= kShapeLod9; }
}  // namespace seg

enum class SegmentStatus {
  Ok,
  Truncated,       // the TOC places (part of) the segment past the end of the file
  BadHeader,       // the segment header does not fit
  BadCompression   // the compression header or stream is malformed
};

enum class MetaType : uint8_t { None = 0, String = 1, Int = 2, Float = 3, Date = 4 };

struct MetaProperty {
  std::string key;  // e.g. "Name::"
  MetaType type = MetaType::None;
  std::string str;
  int32_t i = 0;
  float f = 0;
  Date date;
};

struct Segment {
  Guid id;
  int32_t type = 0;
  uint32_t tocReserved = 0;  // bits 0..23 of the TOC attributes word, kept as read
  // The segment's bytes after its 24-byte header, in their stored (possibly compressed)
  // form.  A compressed stream that the file lets run past the segment end is included
  // up to its stated length (as far as the file holds it).
  std::vector<uint8_t> data;
  FormatInfo source;      // generation and byte order of `data`
  uint64_t sourceOffset = 0;  // where the segment started in its file (0 if built)
  SegmentStatus status = SegmentStatus::Ok;

  // Filled by the reader for Meta Data segments holding a property proxy element.
  bool hasMetadata = false;
  bool metadataComplete = false;  // every property decoded and the list ended normally
  std::vector<MetaProperty> metadata;
};

// One element of a segment, as bytes of the segment's payload (after decompression).
struct ElementSpan {
  const uint8_t* data = nullptr;  // from the I32 Element Length field ...
  size_t size = 0;                // ... to the element's end (4 + Element Length bytes)
  size_t bodyOffset = 0;          // offset in data of the object data (after the object
                                  // id in 9.x/10.x, after the base type in 8.x)
  Guid typeId;
  uint8_t baseType = 0;
  int32_t objectId = -1;          // -1 where the element has none (8.x non-LSG elements)
  FormatInfo format;
};

// ---------------------------------------------------------------------------------
// Logical scene graph

enum class NodeKind : uint8_t {
  Partition,
  Group,
  Instance,
  Part,
  MetaData,
  Lod,
  RangeLod,
  Switch,
  TriStripSet,
  PolylineSet,
  PointSet,
  PolygonSet,
  PrimitiveSet,
  NullShape,
  Unknown  // a graph node of unknown type: kept as raw bytes (no children known)
};

bool isShapeKind(NodeKind k);

struct PartitionData {
  int32_t flags = 1;       // bit 0: an untransformed box follows
  std::string fileName;    // nested partitions: path relative to the referencing file
  BBox box;                // 9.5: reserved box when flags bit 0 is set, else transformed box
  float area = 0;
  CountRange vertexCount, nodeCount, polygonCount;
  bool hasUntransformedBox = false;
  BBox untransformedBox;
};

struct ShapeData {
  BBox reservedBox;        // 8.x/9.x only: the transformed/reserved box
  BBox box;                // untransformed box, in the shape's coordinates
  float area = 0;
  CountRange vertexCount, nodeCount, polygonCount;  // polygon max: triangles (upper bound)
  int32_t size = 0;        // in-memory size as written by the source; 0 = unknown
  float compressionLevel = 0;
  // Vertex shapes (tri-strip, polygon, polyline, point sets).
  bool hasVertexData = true;     // false for an 8.x point set stored without bindings
  int32_t normalBinding = 0;     // 8.x: 0 none, 1 per vertex, 2 per facet, 3 per primitive
  int32_t textureBinding = 0;
  int32_t colorBinding = 0;
  uint64_t vertexBindings = 0;   // 9.x/10.x bit set (0x7 coords, 0x8 normals, 0x30 colours)
  uint8_t quantization[4] = {0, 0, 0, 0};  // bits per vertex, normal bits factor, texture, colour
  float areaFactor = 0;          // polyline and point sets
  // Primitive sets.
  int32_t textureCoordGenType = 0;
};

struct LodData {
  std::vector<float> reservedFloats;  // 8.x/9.x LOD node reserved fields
  int32_t reservedInt = 0;
  std::vector<float> rangeLimits;     // Range LOD
  float center[3] = {0, 0, 0};
};

// Late-loaded data attached to a node, found through its property table.
struct LateLink {
  int32_t atomId = -1;
  Guid segmentId;
  int32_t declaredType = 0;  // the segment type the atom declares
  int segment = -1;          // index into FileModel::segments, -1 when the id is not in the TOC
};

struct Node {
  NodeKind kind = NodeKind::Group;
  int32_t id = 0;
  Guid typeId;             // the element's object type GUID
  uint8_t baseType = 1;
  uint32_t flags = 0;      // bit 0: ignore this node and its subtree
  std::vector<int32_t> attributes;
  std::vector<int32_t> children;  // Instance: exactly one (the instanced node)

  PartitionData partition;   // kind Partition
  int32_t partReserved = 0;  // kind Part
  LodData lod;               // kinds Lod, RangeLod
  int32_t selectedChild = -1;// kind Switch
  ShapeData shape;           // shape kinds

  // Bytes of the element body that this reader does not interpret: the whole body
  // after the object id for kind Unknown, otherwise the unread tail of a later local
  // version.  They belong to the generation of `sourceMajor` (0 = built, none) and
  // the byte order `sourceBigEndian`; the writer drops them in any other format.
  std::vector<uint8_t> extra;
  int sourceMajor = 0;
  bool sourceBigEndian = false;

  // Derived by FileModel::resolveLinks() (the reader calls it):
  std::vector<int32_t> parents;   // nodes listing this one as a child, in file order
  int32_t instancedId = -1;       // Instance: the node it finally refers to (chains folded)
  std::vector<LateLink> shapeLods;  // JT_LLPROP_SHAPEIMPL
  LateLink metadataLink, brepLink, xtBrepLink, wfRepLink, pmiLink;
  bool haveBrep() const { return brepLink.segment >= 0; }
  bool haveXTBrep() const { return xtBrepLink.segment >= 0; }
  bool haveWFRep() const { return wfRepLink.segment >= 0; }
  bool havePmi() const { return pmiLink.segment >= 0; }
};

enum class AttributeKind : uint8_t { Material, Transform, LightSet, Unknown };

struct MaterialData {
  uint16_t dataFlags = 0;   // bit 4 blending, bits 6..10/11..15 blend factors; 8.x bits 0..3 compact colours
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
  float specular[4] = {0, 0, 0, 1};
  float emission[4] = {0, 0, 0, 1};
  float shininess = 1;
  bool hasReflectivity = false;
  float reflectivity = 0;
  bool hasBumpiness = false;
  float bumpiness = 0;
};

struct TransformData {
  uint16_t storedMask = 0;  // bit 15 - k set: element k stored
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool f64 = true;          // values stored as F64 (always in 9.x/10.x; most 8.x use F32)
};

struct Attribute {
  AttributeKind kind = AttributeKind::Unknown;
  int32_t id = 0;
  Guid typeId;
  uint8_t baseType = 3;
  uint8_t stateFlags = 8;      // 0x02 force, 0x04 ignore, 0x08 persistable
  uint32_t inhibitFlags = 0;
  uint32_t finalFlags = 0;     // 10.x only
  MaterialData material;
  TransformData transform;
  std::vector<int32_t> lightIds;
  std::vector<uint8_t> extra;  // as Node::extra
  int sourceMajor = 0;
  bool sourceBigEndian = false;
};

// A graph-list element that is neither a known node nor an attribute (lights, texture
// helpers, unknown types): kept whole for rewriting in the same generation.
struct OtherElement {
  int32_t id = 0;
  Guid typeId;
  uint8_t baseType = 255;
  std::vector<uint8_t> body;  // after the object id
  int sourceMajor = 0;
  bool sourceBigEndian = false;
};

enum class AtomKind : uint8_t { String, Int, Float, Date, LateLoaded, ObjectRef, Unknown };

struct LateLoadedData {
  Guid segmentId;
  int32_t segmentType = 0;
  int32_t payloadObjectId = 0;  // 9.x/10.x; not reliable, resolve by segment id
  int32_t reserved = 1;         // 9.x
};

struct PropertyAtom {
  AtomKind kind = AtomKind::String;
  int32_t id = 0;
  Guid typeId;
  uint8_t baseType = 5;
  uint32_t stateFlags = 0x40000000u;
  std::string str;
  int32_t i = 0;     // Int; ObjectRef: the referenced object id
  float f = 0;
  Date date;
  LateLoadedData late;
  std::vector<uint8_t> extra;  // as Node::extra (whole body for Unknown)
  int sourceMajor = 0;
  bool sourceBigEndian = false;
};

struct PropertyPair {
  int32_t keyAtom = 0;
  int32_t valueAtom = 0;
};

struct PropertyTable {
  int32_t objectId = 0;
  std::vector<PropertyPair> pairs;
};

// Property keys the reader links.
namespace keys {
constexpr const char* kName = "JT_PROP_NAME";
constexpr const char* kUnits = "JT_PROP_MEASUREMENT_UNITS";
constexpr const char* kShapeImpl = "JT_LLPROP_SHAPEIMPL";
constexpr const char* kMetadata = "JT_LLPROP_METADATA";
constexpr const char* kPmi = "JT_LLPROP_PMI";
constexpr const char* kBrep = "JT_LLPROP_BREP";
constexpr const char* kXtBrep = "JT_LLPROP_XTBREP";
constexpr const char* kWfRep = "JT_LLPROP_WFREP";
}  // namespace keys

struct FileHeader {
  std::string versionText;  // the 80 header bytes, trailing padding kept
  int major = 8, minor = 1;
  bool bigEndian = false;
  int32_t emptyField = 0;  // as read; the writer writes 0
  uint64_t tocOffset = 0;
  Guid lsgSegmentId;
  size_t headerSize = 105;
};

struct FileModel {
  FileHeader header;
  std::vector<Segment> segments;  // in TOC order (the LSG segment included)
  int lsgSegment = -1;            // index of the LSG segment in `segments`

  int32_t rootId = -1;            // the root partition node
  std::vector<Node> nodes;        // graph-list order
  std::vector<Attribute> attributes;
  std::vector<OtherElement> otherElements;
  std::vector<PropertyAtom> atoms;
  std::vector<PropertyTable> propertyTables;

  FormatInfo format() const;

  // Lookups by id; nullptr when absent.  They use an index that reindex() builds: the
  // reader calls it; call it again after adding or removing entries.
  void reindex();
  const Node* node(int32_t id) const;
  Node* node(int32_t id);
  const Attribute* attribute(int32_t id) const;
  const PropertyAtom* atom(int32_t id) const;
  const PropertyTable* properties(int32_t objectId) const;
  int segmentIndex(const Guid& id) const;  // -1 when absent

  // The value atom of `key` in the object's property table (keys compared with
  // keyEquals), or nullptr.
  const PropertyAtom* property(int32_t objectId, const std::string& key) const;
  // The string value of `key`, with trailing NULs removed; `fallback` when absent or
  // not a string atom.
  std::string propertyString(int32_t objectId, const std::string& key,
                             const std::string& fallback = std::string()) const;

  // Recomputes each node's parents, instancedId, shape LOD links and late-loaded
  // links from the property tables and the segments (calls reindex()).
  void resolveLinks();

  // Key/value pairs of the node's metadata segment (JT_LLPROP_METADATA), or nullptr.
  const std::vector<MetaProperty>* metadataOf(int32_t nodeId) const;
  // Non-root partition nodes (nested partitions), in graph-list order.
  std::vector<int32_t> nestedPartitions() const;

  // The segment's element data: inflated if the segment is compressed, the stored
  // bytes otherwise.  Output is bounded by maxInflated bytes.
  bool segmentPayload(int segment, std::vector<uint8_t>& out, ErrorInfo* err = nullptr,
                      size_t maxInflated = size_t(512) << 20) const;
  // The first element of a shape LOD segment, as the shape codecs take it:
  // decodeShapeLODElement(span.data, span.size, span.format, ...).  The span points
  // into the segment's data (shape segments are stored uncompressed).
  bool shapeLodElement(int segment, ElementSpan& out, ErrorInfo* err = nullptr) const;
  // The first element of any segment: payload receives the segment's element data
  // (as segmentPayload gives it) and out points into payload. False when the segment
  // is damaged, does not inflate, or does not start with a whole element.
  bool firstElement(int segment, std::vector<uint8_t>& payload, ElementSpan& out, ErrorInfo* err = nullptr,
                    size_t maxInflated = size_t(512) << 20) const;

 private:
  std::unordered_map<int32_t, size_t> nodeIndex_, attrIndex_, atomIndex_, propIndex_;
};

// ---------------------------------------------------------------------------------
// Reading

struct ReadOptions {
  // Bound on the inflated size of each compressed segment.  The model's memory grows
  // with the inflated LSG (a few hundred bytes per element at most), so this bounds
  // it too; lower it for untrusted input.
  size_t maxInflatedSegment = size_t(512) << 20;
};

bool readFile(const uint8_t* data, size_t size, FileModel& out, ErrorInfo* err = nullptr,
              const ReadOptions& options = ReadOptions());
bool readFilePath(const std::string& path, FileModel& out, ErrorInfo* err = nullptr,
                  const ReadOptions& options = ReadOptions());

// ---------------------------------------------------------------------------------
// Writing

struct WriteOptions {
  FormatInfo format;                       // default 8.1 little-endian
  std::string writerName = "NuVo jtfile";  // after "Version M.m JT " in the header text
};

// Serialises the model: header, TOC, a new LSG segment (zlib in 8.x/9.x, xz in 10.x)
// built from the model's nodes, attributes, atoms and property tables, then every
// other segment of model.segments (LSG segments are never copied).  Segments are
// copied as stored when their source generation and byte order match the target;
// metadata segments whose properties were fully decoded are re-encoded otherwise;
// any other mismatch is Error::IncompatibleSegment.  Element bytes the reader did
// not interpret (`extra`, Unknown kinds, OtherElement) are written only in their own
// generation and byte order.  References to elements that are not written (missing
// ids, elements dropped for their format) are left out of child, attribute and
// property lists: a file must not hold dangling references.
bool writeFile(const FileModel& model, const WriteOptions& options, std::vector<uint8_t>& out,
               ErrorInfo* err = nullptr);
// writeFile, then the bytes replace path as ReplacingFile does it (see
// ReplacingFile.h: exclusive temporary file, fsync, rename, mode and owner kept,
// symbolic links refused).  On failure the target is untouched and the temporary
// file removed.
bool writeFileAtomic(const FileModel& model, const WriteOptions& options, const std::string& path,
                     ErrorInfo* err = nullptr);

// The version a rewrite of `model` should use: the generation (and byte order) of its
// carried-over opaque segments when they all share one, 8.1 little-endian otherwise
// (the generation with the simplest lossless mesh encoding).
FormatInfo chooseWriteFormat(const FileModel& model);

// Builds a one-element segment around a whole element (for shape LODs, as
// encodeShapeLODElement gives it): the element, the end-of-elements marker, then in
// 9.x/10.x the empty property table; compressed (zlib / xz) unless `type` is a shape
// type.  type: e.g. seg::kShapeLod0 + level.
Segment makeElementSegment(const Guid& id, int32_t type, const std::vector<uint8_t>& element,
                           const FormatInfo& format);

}  // namespace jtfile
