// JT file → scene graph: the partition loader.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include <jtk/JtErrorState.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtStorage.h>

#include "JtFileBridge.h"

namespace jtbridge {

using jtfile::AtomKind;
using jtfile::AttributeKind;
using jtfile::NodeKind;

// ---------------------------------------------------------------- small helpers

namespace {

std::string stripNuls(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == '\0') --n;
  return s.substr(0, n);
}

// Why a file of `size` bytes did not read, in words for a log line.
std::string readFailure(const jtfile::ErrorInfo& e, size_t size) {
  using jtfile::Error;
  const std::string at = " at byte " + std::to_string(e.offset) + ": " + e.message;
  switch (e.code) {
    case Error::Truncated:
      return size == 0 ? "empty file" : "truncated at byte " + std::to_string(size) + ": " + e.message;
    case Error::BadHeader: return "not a JT file: " + e.message;
    case Error::UnsupportedVersion: return "unsupported JT version: " + e.message;
    case Error::BadToc: return "damaged table of contents" + at;
    case Error::BadSegment: return "damaged segment" + at;
    case Error::BadCompression: return "damaged compressed segment" + at;
    case Error::BadLsg: return "damaged scene graph" + at;
    case Error::OutOfMemory: return "out of memory: " + e.message;
    default: return "cannot be read: " + e.message;
  }
}

// One line on the toolkit's log stream, when a host installed one.
void logLine(const std::string& text) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) *os << text << '\n';
}

// Deeper graphs are refused: real files are a few dozen levels deep, and the scene
// graph's own walks (and the release of a tree) recurse.
constexpr size_t kMaxDepth = 1000;

// The key atom for a key text; the well-known keys use the toolkit's atoms.
JtStringPropAtom* wellKnownKey(const std::string& text) {
  if (text == "JT_PROP_NAME") return Jt::jtPropName;
  if (text == "JT_PROP_MEASUREMENT_UNITS") return Jt::jtPropMeasurementUnits;
  return nullptr;
}

bool sameTextNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A nested file name as found on disk: when dir/name is missing, a file in the same
// folder whose name differs only by letter case (the last component only).
std::string onDiskName(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const std::string full = dir.empty() ? name : dir + "/" + name;
  if (exists(full)) return name;
  const size_t slash = name.find_last_of("/\\");
  const std::string sub = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string folder = dir.empty() ? (sub.empty() ? std::string(".") : sub) : (sub.empty() ? dir : dir + "/" + sub);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return name;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (sameTextNoCase(n, leaf)) {
      found = n;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return name;
  return sub.empty() ? found : name.substr(0, slash + 1) + found;
}

bool finiteMatrix(const double* m) {
  for (int k = 0; k < 16; ++k)
    if (!std::isfinite(m[k])) return false;
  return true;
}

class Builder {
public:
  Builder(SourcePtr src, const std::string& dir) : src_(std::move(src)), m_(src_->model), dir_(dir) {}

  bool build(JtPartition& root);

private:
  JtNode* makeNode(const jtfile::Node& n);
  void decorate(JtNode* s, const jtfile::Node& n, bool withOrigin = true);
  JtAttribute* attribute(int32_t id);
  JtPropAtom* valueAtom(const jtfile::PropertyAtom& a);
  JtPropAtom* keyAtom(const jtfile::PropertyAtom& a);
  void addProperties(JtNode* s, int32_t id);

  SourcePtr src_;
  const jtfile::FileModel& m_;
  std::string dir_;
  std::vector<Jt::SharedPtr<JtRefCounted>> keep_;  // everything made, until linked
  std::unordered_map<int32_t, JtAttribute*> attrs_;
  std::unordered_map<int32_t, JtPropAtom*> atoms_;
  std::unordered_map<std::string, JtPropAtom*> keys_;
};

template <class T>
T* kept(std::vector<Jt::SharedPtr<JtRefCounted>>& keep, T* p) {
  keep.emplace_back(p);
  return p;
}

JtPropAtom* Builder::keyAtom(const jtfile::PropertyAtom& a) {
  if (a.kind != AtomKind::String) return nullptr;
  const std::string text = stripNuls(a.str);
  auto it = keys_.find(text);
  if (it != keys_.end()) return it->second;
  JtPropAtom* k = wellKnownKey(text);
  if (k == nullptr) k = kept(keep_, new JtStringPropAtom(JtString(text)));
  keys_[text] = k;
  return k;
}

JtPropAtom* Builder::valueAtom(const jtfile::PropertyAtom& a) {
  auto it = atoms_.find(a.id);
  if (it != atoms_.end()) return it->second;
  JtPropAtom* v = nullptr;
  switch (a.kind) {
    case AtomKind::String: v = new JtStringPropAtom(JtString(stripNuls(a.str))); break;
    case AtomKind::Int: v = new JtIntPropAtom(a.i); break;
    case AtomKind::Float: v = new JtFloatPropAtom(a.f); break;
    case AtomKind::Date:
      v = new JtDatePropAtom(a.date.year, a.date.month, a.date.day, a.date.hour, a.date.minute, a.date.second);
      break;
    case AtomKind::LateLoaded: v = new LateLoadedPropAtom(src_, m_.segmentIndex(a.late.segmentId), a.late); break;
    case AtomKind::ObjectRef:
    case AtomKind::Unknown: v = new OpaquePropAtom(a); break;
  }
  kept(keep_, v);
  atoms_[a.id] = v;
  return v;
}

void Builder::addProperties(JtNode* s, int32_t id) {
  const jtfile::PropertyTable* t = m_.properties(id);
  if (t == nullptr) return;
  for (const jtfile::PropertyPair& p : t->pairs) {
    const jtfile::PropertyAtom* k = m_.atom(p.keyAtom);
    const jtfile::PropertyAtom* v = m_.atom(p.valueAtom);
    if (k == nullptr || v == nullptr) continue;  // dangling references occur in real files
    JtPropAtom* key = keyAtom(*k);
    if (key == nullptr) continue;
    s->addProperty(key, valueAtom(*v), true);
  }
}

JtAttribute* Builder::attribute(int32_t id) {
  auto it = attrs_.find(id);
  if (it != attrs_.end()) return it->second;
  const jtfile::Attribute* a = m_.attribute(id);
  JtAttribute* out = nullptr;
  if (a != nullptr) {
    AttrOriginHolder* holder = nullptr;
    if (a->kind == AttributeKind::Material) {
      auto* mat = new FileAttr<JtMaterial>();
      const jtfile::MaterialData& d = a->material;
      mat->setAmbientColor(d.ambient[0], d.ambient[1], d.ambient[2], d.ambient[3]);
      mat->setDiffuseColor(d.diffuse[0], d.diffuse[1], d.diffuse[2], d.diffuse[3]);
      mat->setSpecularColor(d.specular[0], d.specular[1], d.specular[2], d.specular[3]);
      mat->setEmissionColor(d.emission[0], d.emission[1], d.emission[2], d.emission[3]);
      mat->setShininess(d.shininess);
      out = mat;
      holder = mat;
    } else if (a->kind == AttributeKind::Transform && finiteMatrix(a->transform.m)) {
      auto* x = new FileAttr<JtXform>();
      x->setMatrix(JtSquareMatrix<double, 4>(a->transform.m));
      out = x;
      holder = x;
    } else if (a->kind == AttributeKind::LightSet) {
      auto* l = new FileAttr<JtLightSet>();
      l->setNumLights(static_cast<int>(a->lightIds.size()));
      for (int32_t lid : a->lightIds)
        for (const jtfile::OtherElement& o : m_.otherElements)
          if (o.id == lid) l->lights.push_back(o);
      out = l;
      holder = l;
    } else {
      // Unknown kinds, and transforms that are not finite (kept, not applied).
      auto* o = new OpaqueAttribute();
      out = o;
      holder = o;
    }
    holder->fileAttr = *a;
    kept(keep_, out);
  }
  attrs_[id] = out;
  return out;
}

// Node flags bit 0 ("ignore this subtree") is the visibility word's 0.
void Builder::decorate(JtNode* s, const jtfile::Node& n, bool withOrigin) {
  if ((n.flags & 1u) != 0) s->setVisibility(0);
  for (int32_t aid : n.attributes)
    if (JtAttribute* a = attribute(aid)) s->addAttribute(a);
  addProperties(s, n.id);
  if (!withOrigin) return;
  if (auto* h = dynamic_cast<FileOriginHolder*>(s)) h->setOrigin(NodeOrigin{src_, n.id});
}

uint64_t shapeBindings(const jtfile::ShapeData& d, int gen) {
  uint64_t b = JtVtxBindCoords;
  if (gen < 9) {
    if (d.normalBinding != 0) b |= JtVtxBindNormals;
    if (d.colorBinding != 0) b |= JtVtxBindColorRGB;
    if (d.textureBinding != 0) b |= JtVtxBindTex0;
  } else {
    if (d.vertexBindings & 0x8u) b |= JtVtxBindNormals;
    if (d.vertexBindings & 0x10u) b |= JtVtxBindColorRGB;
    if (d.vertexBindings & 0x20u) b |= JtVtxBindColorRGBA;
    if (d.vertexBindings & 0xF00u) b |= JtVtxBindTex0;
  }
  return b;
}

JtBox3<float> boxOf(const jtfile::BBox& b) {
  return JtBox3<float>(JtFixedVec<float, 3>(b.min[0], b.min[1], b.min[2]),
                       JtFixedVec<float, 3>(b.max[0], b.max[1], b.max[2]));
}

// The late loader of every file shape: decodes the first shape LOD of the shape's
// node into a new mesh of the shape's kind.
template <class S>
bool lateLoad(JtShape& shape) {
  auto* s = dynamic_cast<S*>(&shape);
  if (s == nullptr) return false;
  const NodeOrigin& o = s->origin();
  const jtfile::Node* n = o.node();
  if (n == nullptr) return s->installDecoded(nullptr);
  JtTopoMesh::Kind kind = JtTopoMesh::kTriStrip;
  switch (n->kind) {
    case NodeKind::PolylineSet: kind = JtTopoMesh::kLineStrip; break;
    case NodeKind::PointSet: kind = JtTopoMesh::kPoint; break;
    case NodeKind::PolygonSet: kind = JtTopoMesh::kPolygon; break;
    default: break;
  }
  if (n->shapeLods.empty()) {
    // A shape without data: loaded, with an empty mesh.
    Jt::SharedPtr<JtTopoMesh> empty = meshFromDecoded(jtfile::DecodedShape(), kind);
    return s->installDecoded(empty.get());
  }
  jtfile::ElementSpan span;
  jtfile::DecodedShape d;
  jtfile::ErrorInfo err;
  std::string why;
  const int segment = n->shapeLods.front().segment;
  if (!o.src->model.shapeLodElement(segment, span, &err)) {
    const bool cut = segment >= 0 && static_cast<size_t>(segment) < o.src->model.segments.size() &&
                     o.src->model.segments[static_cast<size_t>(segment)].status == jtfile::SegmentStatus::Truncated;
    why = cut ? "its data lies past the end of the file, which is truncated" : "its data segment is damaged (" + err.message + ")";
  } else {
    switch (jtfile::decodeShapeLODElement(span.data, span.size, span.format, d)) {
      case jtfile::DecodeStatus::Ok: break;
      case jtfile::DecodeStatus::Truncated: why = "its data ends early"; break;
      case jtfile::DecodeStatus::Corrupt: why = "its data is damaged"; break;
      case jtfile::DecodeStatus::Unsupported: why = "its data is of a form that is not decoded"; break;
    }
  }
  Jt::SharedPtr<JtTopoMesh> mesh;
  if (why.empty()) {
    mesh = meshFromDecoded(d, kind);
    if (!mesh) why = "its decoded data does not make a mesh of its kind";
  }
  if (!why.empty()) {
    if (s->firstFailure()) {
      logLine("JT shape not loaded: \"" + o.src->path + "\", " + shape.typeID()->nameText() + " of object id " +
              std::to_string(n->id) + ": " + why);
    }
    return s->installDecoded(nullptr);
  }
  if (mesh && !d.faceGroupStarts.empty()) s->setAttributeBits(JtShape::kAttrFaceGroups, true);
  return s->installDecoded(mesh.get());
}

template <class B>
JtNode* makeShape(const jtfile::Node& n, int gen) {
  auto* s = new FileShape<B>(shapeBindings(n.shape, gen));
  s->fileBox = boxOf(n.shape.box);
  // What the file states, for as long as the shape's data is not read.
  s->_setStoredStats(n.shape.area, n.shape.vertexCount.min, n.shape.vertexCount.max, n.shape.polygonCount.min,
                     n.shape.polygonCount.max);
  return s;
}

JtNode* Builder::makeNode(const jtfile::Node& n) {
  const int gen = m_.header.major;
  switch (n.kind) {
    case NodeKind::Partition: {
      auto* p = new FileNode<JtPartition>();
      const std::string name = stripNuls(n.partition.fileName);
      if (!name.empty()) {
        p->setFileName(JtString(onDiskName(dir_, name)));
        p->setOpened(false);
      }
      return p;
    }
    case NodeKind::Group:
    case NodeKind::Instance: return new FileNode<JtGroup>();
    case NodeKind::Part: return new FilePartNode();
    case NodeKind::MetaData: return new FileMetaNode<OrbMetaDataNode>();
    case NodeKind::Lod: return new FileNode<JtLOD>();
    case NodeKind::RangeLod: {
      auto* r = new FileNode<JtRangeLOD>();
      r->setRanges(n.lod.rangeLimits);
      r->setCenter(JtFixedVec<float, 3>(n.lod.center[0], n.lod.center[1], n.lod.center[2]));
      return r;
    }
    case NodeKind::Switch: {
      auto* w = new FileNode<JtSwitch>();
      w->setSelectedChild(n.selectedChild < -1 ? -1 : n.selectedChild);
      return w;
    }
    case NodeKind::TriStripSet: return makeShape<JtTriStripSet>(n, gen);
    case NodeKind::PolylineSet: return makeShape<JtPolylineSet>(n, gen);
    case NodeKind::PointSet: return makeShape<JtPointSet>(n, gen);
    case NodeKind::PolygonSet: return makeShape<JtPolygonSet>(n, gen);
    case NodeKind::PrimitiveSet: return makeShape<JtAggPrimSet>(n, gen);
    case NodeKind::NullShape:
    case NodeKind::Unknown: return new OpaqueNode();
  }
  return new OpaqueNode();
}

template <class S>
void installLoader(JtNode* node) {
  auto* s = dynamic_cast<S*>(node);
  if (s == nullptr) return;
  s->setMeshUnread();
  s->setLateLoader(&lateLoad<S>);
  if (JtPartition::_autoLoadShapes) s->ensureLoaded();
}

bool Builder::build(JtPartition& root) {
  const jtfile::Node* r = m_.node(m_.rootId);
  if (r == nullptr || r->kind != NodeKind::Partition) return false;

  // Post-order walk with an explicit stack: a node's children are linked when all
  // of them are complete, so a node never has parents yet when its children are
  // added, and shared nodes are made once. A child that is still on the stack
  // would close a cycle and is left out.
  struct Frame {
    const jtfile::Node* n;
    JtNode* scene;  // null for an instance folded into its child
  };
  std::unordered_map<int32_t, JtNode*> done;  // id -> scene node (null: nothing)
  std::unordered_set<int32_t> onStack;
  std::vector<Frame> stack;
  std::vector<size_t> next;

  auto folds = [&](const jtfile::Node& n) {
    const jtfile::PropertyTable* t = m_.properties(n.id);
    return n.kind == NodeKind::Instance && n.attributes.empty() && (t == nullptr || t->pairs.empty()) &&
           n.flags == 0 && n.children.size() == 1;
  };
  auto push = [&](const jtfile::Node& n, JtNode* scene) {
    stack.push_back({&n, scene});
    next.push_back(0);
    onStack.insert(n.id);
  };
  push(*r, &root);
  while (!stack.empty()) {
    if (stack.size() > kMaxDepth) return false;
    Frame& f = stack.back();
    size_t& i = next.back();
    // Nested partitions that name a file are filled when they are opened.
    const bool leaf = f.n->kind == NodeKind::Partition && f.scene != &root &&
                      !static_cast<JtPartition*>(f.scene)->isOpened();
    if (!leaf && i < f.n->children.size()) {
      const int32_t cid = f.n->children[i++];
      const jtfile::Node* c = m_.node(cid);
      if (c == nullptr || onStack.count(cid) || done.count(cid)) continue;
      JtNode* cs = nullptr;
      if (!folds(*c)) {
        cs = kept(keep_, makeNode(*c));
        decorate(cs, *c);
      }
      push(*c, cs);
      continue;
    }
    // Complete: link the children, then resolve a folded instance to its child.
    const jtfile::Node* n = f.n;
    JtNode* scene = f.scene;
    if (scene != nullptr && !leaf) {
      for (int32_t cid : n->children) {
        auto it = done.find(cid);
        if (it != done.end() && it->second != nullptr) scene->addChild(it->second);
      }
    }
    if (scene == nullptr) {
      auto it = done.find(n->children.front());
      scene = it != done.end() ? it->second : nullptr;
    }
    done[n->id] = scene;
    onStack.erase(n->id);
    stack.pop_back();
    next.pop_back();
  }
  // The file's root partition node describes the partition itself (which keeps the
  // origin it was referred to by, if any).
  decorate(&root, *r, false);
  // Shapes get their late loaders once the tree stands.
  for (auto& k : keep_) {
    JtNode* node = dynamic_cast<JtNode*>(k.get());
    if (node == nullptr || !node->isA(JtShape::classTypeID())) continue;
    installLoader<FileShape<JtTriStripSet>>(node);
    installLoader<FileShape<JtPolylineSet>>(node);
    installLoader<FileShape<JtPointSet>>(node);
    installLoader<FileShape<JtPolygonSet>>(node);
    installLoader<FileShape<JtAggPrimSet>>(node);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- node classes

const NodeOrigin* originOf(const JtNode* n) {
  const auto* h = dynamic_cast<const FileOriginHolder*>(n);
  return h != nullptr && h->origin().src ? &h->origin() : nullptr;
}

template <class B>
FileMetaNode<B>::FileMetaNode(const FileMetaNode& o) : FileNode<B>(o) {
  std::lock_guard<std::mutex> g(o.mutex_);
  merged_ = o.merged_;
  keys_ = o.keys_;
}

template <class B>
bool FileMetaNode<B>::metadataMerged() const {
  std::lock_guard<std::mutex> g(mutex_);
  return merged_;
}

template <class B>
std::vector<std::string> FileMetaNode<B>::mergedKeys() const {
  std::lock_guard<std::mutex> g(mutex_);
  return keys_;
}

template <class B>
bool FileMetaNode<B>::ensureMetaData() {
  std::lock_guard<std::mutex> g(mutex_);
  if (merged_) return true;
  const NodeOrigin& o = this->origin();
  const jtfile::Node* n = o.node();
  if (n == nullptr || n->metadataLink.atomId < 0) {
    merged_ = true;
    return true;
  }
  const std::vector<jtfile::MetaProperty>* md = o.src->model.metadataOf(o.id);
  if (md == nullptr) return false;  // the segment is missing or damaged
  for (const jtfile::MetaProperty& p : *md) {
    const std::string key = stripNuls(p.key);
    if (key.empty()) continue;
    Jt::SharedPtr<JtPropAtom> value;
    switch (p.type) {
      case jtfile::MetaType::String: value = new JtStringPropAtom(JtString(stripNuls(p.str))); break;
      case jtfile::MetaType::Int: value = new JtIntPropAtom(p.i); break;
      case jtfile::MetaType::Float: value = new JtFloatPropAtom(p.f); break;
      case jtfile::MetaType::Date:
        value = new JtDatePropAtom(p.date.year, p.date.month, p.date.day, p.date.hour, p.date.minute, p.date.second);
        break;
      case jtfile::MetaType::None: value = new JtStringPropAtom(); break;
    }
    JtPropAtom* known = wellKnownKey(key);
    Jt::SharedPtr<JtPropAtom> k(known != nullptr ? known : new JtStringPropAtom(JtString(key)));
    if (this->addProperty(k, value, false)) keys_.push_back(key);
  }
  merged_ = true;
  return true;
}

template class FileMetaNode<OrbMetaDataNode>;
template class FileMetaNode<OrbPartNode>;

namespace {
bool hasSegmentValue(const JtNode* n, const char* key) {
  for (int i = 0; i < n->numProperties(); ++i) {
    JtPropAtom *k = nullptr, *v = nullptr;
    if (!n->propertyAt(i, k, v) || stripNuls(k->toString().str()) != key) continue;
    const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v);
    if (ll != nullptr && ll->segment() >= 0) return true;
  }
  return false;
}

// The late-loaded value of key (whether or not it names a segment of the file), and
// its key atom.
const LateLoadedPropAtom* lateValue(const JtNode* n, const char* key, JtPropAtom** keyAtom = nullptr) {
  for (int i = 0; i < n->numProperties(); ++i) {
    JtPropAtom *k = nullptr, *v = nullptr;
    if (!n->propertyAt(i, k, v) || stripNuls(k->toString().str()) != key) continue;
    if (const auto* ll = dynamic_cast<const LateLoadedPropAtom*>(v)) {
      if (keyAtom != nullptr) *keyAtom = k;
      return ll;
    }
  }
  return nullptr;
}

[[noreturn]] void brepUnreadable(const LateLoadedPropAtom& ll, const std::string& why) {
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) {
    *os << "JT B-rep: segment " << ll.data().segmentId.toString() << " of "
        << (ll.source() ? ll.source()->path : std::string("?")) << " cannot be read: " << why << "\n";
  }
  JtErrorState::throwStdError("OrbPartNode", "ensureBrep", why.c_str(), 5);
}
}  // namespace

bool FilePartNode::haveBrep() const {
  return OrbPartNode::haveBrep() || hasSegmentValue(this, jtfile::keys::kBrep);
}

bool FilePartNode::ensureBrep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex());
  if (brep() != nullptr) return true;
  // A value naming no segment of the file is no B-rep, as haveBrep says.
  const LateLoadedPropAtom* ll = lateValue(this, jtfile::keys::kBrep);
  if (ll == nullptr || !ll->source() || ll->segment() < 0) return false;
  static const jtfile::Guid kBrepElement = jtfile::Guid::fromString("873a70c0-2ac8-11d1-9b6b-0080c7bb5997");
  std::vector<uint8_t> payload;
  jtfile::ElementSpan span;
  jtfile::ErrorInfo err;
  if (!ll->source()->model.firstElement(ll->segment(), payload, span, &err)) brepUnreadable(*ll, err.message);
  if (span.typeId != kBrepElement) brepUnreadable(*ll, "the segment holds no JT B-rep element");
  _setLoadedBrep(new JtBrep(span.data, span.size));
  return true;
}

bool FilePartNode::setBrep(JtBrep* b) {
  JtPropAtom* key = nullptr;
  if (lateValue(this, jtfile::keys::kBrep, &key) != nullptr) removeProperty(key);
  return OrbPartNode::setBrep(b);
}

bool FilePartNode::haveXTBrep() const {
  return OrbPartNode::haveXTBrep() || hasSegmentValue(this, jtfile::keys::kXtBrep);
}
bool FilePartNode::haveWFRep() const {
  return OrbPartNode::haveWFRep() || hasSegmentValue(this, jtfile::keys::kWfRep);
}

namespace {
// The first element of the segment that the late-loaded value of key names, when it
// is of the kind `guid`; false (with a reason logged) otherwise.
bool readRepElement(const JtNode* part, const char* key, const char* guid, const char* what,
                    std::vector<uint8_t>& payload, jtfile::ElementSpan& span) {
  const LateLoadedPropAtom* ll = lateValue(part, key);
  if (ll == nullptr || !ll->source() || ll->segment() < 0) return false;
  jtfile::ErrorInfo err;
  std::string why;
  if (!ll->source()->model.firstElement(ll->segment(), payload, span, &err)) {
    why = err.message;
  } else if (span.typeId != jtfile::Guid::fromString(guid)) {
    why = std::string("the segment holds no ") + what + " element";
  }
  if (why.empty()) return true;
  if (std::ostream* os = Jt::LogStreamMgr::s_pOStream) {
    *os << what << ": segment " << ll->data().segmentId.toString() << " of "
        << (ll->source() ? ll->source()->path : std::string("?")) << " cannot be read: " << why << "\n";
  }
  return false;
}
}  // namespace

bool FilePartNode::ensureXTBrep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex());
  if (xtBrep() != nullptr) return true;
  std::vector<uint8_t> payload;
  jtfile::ElementSpan span;
  if (!readRepElement(this, jtfile::keys::kXtBrep, "873a70e0-2ac9-11d1-9b6b-0080c7bb5997", "XT B-rep", payload, span))
    return false;
  _setLoadedXTBrep(new JtXTBrep(span.data, span.size));
  return true;
}

bool FilePartNode::ensureWFRep() const {
  std::lock_guard<std::recursive_mutex> g(brepMutex());
  if (wfRep() != nullptr) return true;
  std::vector<uint8_t> payload;
  jtfile::ElementSpan span;
  if (!readRepElement(this, jtfile::keys::kWfRep, "873a70d0-2ac8-11d1-9b6b-0080c7bb5997", "wireframe representation",
                      payload, span))
    return false;
  _setLoadedWFRep(new JtWFRep(span.data, span.size));
  return true;
}

bool FilePartNode::setXTBrep(JtXTBrep* xt) {
  JtPropAtom* key = nullptr;
  if (lateValue(this, jtfile::keys::kXtBrep, &key) != nullptr) removeProperty(key);
  return OrbPartNode::setXTBrep(xt);
}

bool FilePartNode::setWFRep(JtWFRep* wf) {
  JtPropAtom* key = nullptr;
  if (lateValue(this, jtfile::keys::kWfRep, &key) != nullptr) removeProperty(key);
  return OrbPartNode::setWFRep(wf);
}

bool FilePartNode::unloadXTBrep() {
  std::lock_guard<std::recursive_mutex> g(brepMutex());
  if (xtBrep() == nullptr || !hasSegmentValue(this, jtfile::keys::kXtBrep)) return false;
  _setLoadedXTBrep(nullptr);
  return true;
}

template <class B>
bool FileShape<B>::installDecoded(JtTopoMesh* mesh) {
  if (mesh == nullptr) {
    failed_ = true;
    this->mesh_ = nullptr;
    fileMesh_ = nullptr;
    decoded_ = false;
    return false;
  }
  failed_ = false;
  if (!B::setTopoMesh(mesh)) {
    failed_ = true;
    decoded_ = false;
    return false;
  }
  fileMesh_ = mesh;
  const JtVertexRecordPool* pool = mesh->vertexRecordPool();
  decoded_ = pool != nullptr;
  fileMeshVersion_ = mesh->contentVersion();
  filePoolVersion_ = decoded_ ? pool->contentVersion() : 0;
  return true;
}

template <class B>
bool FileShape<B>::unload() {
  if (!this->hasLateLoader()) return true;
  const bool ok = B::unload();
  failed_ = false;
  fileMesh_ = nullptr;
  decoded_ = false;
  return ok;
}

template <class B>
JtBox3<float> FileShape<B>::bBox(uint64_t pathBits) const {
  if (!this->hasSetBBox() && !isLoaded() && !fileBox.isEmpty()) return fileBox;
  return B::bBox(pathBits);
}

template class FileShape<JtTriStripSet>;
template class FileShape<JtPolylineSet>;
template class FileShape<JtPointSet>;
template class FileShape<JtPolygonSet>;
template class FileShape<JtAggPrimSet>;

JtString OpaquePropAtom::toString() const {
  if (atom_.kind == AtomKind::ObjectRef) return JtString(std::to_string(atom_.i));
  return JtString(stripNuls(atom_.str));
}

// ---------------------------------------------------------------- entry points

bool loadPartition(JtPartition& partition, const uint8_t* data, size_t size, const std::string& path) {
  auto src = std::make_shared<FileSource>();
  src->path = path;
  jtfile::ErrorInfo err;
  if (!jtfile::readFile(data, size, src->model, &err)) {
    JtPartition::_setOpenFailure(JtString(readFailure(err, size)));
    return false;
  }
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  Builder b(src, dir);
  if (b.build(partition)) {
    // A file cut short can still give its scene: the data past the cut is missing.
    size_t cut = 0;
    for (const jtfile::Segment& s : src->model.segments) cut += s.status == jtfile::SegmentStatus::Truncated ? 1 : 0;
    if (cut != 0) {
      logLine("JT file \"" + path + "\" is truncated at byte " + std::to_string(size) + ": " + std::to_string(cut) +
              " of its " + std::to_string(src->model.segments.size()) + " segments lie past its end");
    }
    return true;
  }
  partition.removeAllChildren();
  JtPartition::_setOpenFailure(JtString("its scene graph has no partition at its root or is nested too deeply"));
  return false;
}

bool loadPartitionFromStream(JtPartition& partition, JtByteStream& stream, const JtStorageLocation& location) {
  std::vector<unsigned char> bytes;
  if (!stream.readAll(bytes)) return false;
  std::string path;
  if (location.isA(JtFSStorageLocation::classTypeID()))
    path = static_cast<const JtFSStorageLocation&>(location).path().str();
  return loadPartition(partition, bytes.data(), bytes.size(), path);
}

}  // namespace jtbridge
