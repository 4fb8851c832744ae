#include <pfs/MeshSeams.h>
#include <pfs/SceneBuilder.h>

#include <jtk/JtProperty.h>

#include <cstdio>
#include <cstdlib>

namespace pfs {

namespace {
template <class G>
Jt::SharedPtr<G> withChildren(G* g, SceneBuilder::Children children) {
  Jt::SharedPtr<G> p(g);
  for (JtNode* c : children) p->addChild(c);
  return p;
}

template <class S>
Jt::SharedPtr<S> shape(const MeshSpec& m) {
  Jt::SharedPtr<S> s(new S(SceneBuilder::bindingsOf(m)));
  Jt::SharedPtr<JtTopoMesh> mesh = s->getTopoMesh();
  if (!SceneBuilder::fill(mesh.get(), m)) return nullptr;
  return s;
}
}  // namespace

Jt::SharedPtr<JtGroup> SceneBuilder::group(Children c) { return withChildren(new JtGroup, c); }

Jt::SharedPtr<JtPartition> SceneBuilder::partition(Children c, const char* name) {
  Jt::SharedPtr<JtPartition> p = withChildren(new JtPartition, c);
  if (name != nullptr) setName(p.get(), name);
  return p;
}

Jt::SharedPtr<JtPartition> SceneBuilder::nestedPartition(const char* fileName) {
  Jt::SharedPtr<JtPartition> p(new JtPartition);
  p->setFileName(JtString(fileName));
  p->setOpened(false);
  return p;
}

Jt::SharedPtr<OrbMetaDataNode> SceneBuilder::metaData(Children c) { return withChildren(new OrbMetaDataNode, c); }

Jt::SharedPtr<OrbPartNode> SceneBuilder::part(Children c, const char* name) {
  Jt::SharedPtr<OrbPartNode> p = withChildren(new OrbPartNode(99), c);
  if (name != nullptr) setName(p.get(), name);
  return p;
}

Jt::SharedPtr<JtLOD> SceneBuilder::lod(Children c) { return withChildren(new JtLOD, c); }
Jt::SharedPtr<JtRangeLOD> SceneBuilder::rangeLod(Children c) { return withChildren(new JtRangeLOD, c); }

Jt::SharedPtr<JtSwitch> SceneBuilder::switchNode(Children c, int selected) {
  Jt::SharedPtr<JtSwitch> s = withChildren(new JtSwitch, c);
  s->setSelectedChild(selected);
  return s;
}

uint64_t SceneBuilder::bindingsOf(const MeshSpec& m) {
  uint64_t b = JtVtxBindCoords;
  if (!m.normals.empty()) b |= JtVtxBindNormals;
  if (!m.colors.empty()) b |= JtVtxBindColorRGB;
  return b;
}

bool SceneBuilder::fill(JtTopoMesh* mesh, const MeshSpec& m) {
  if (mesh == nullptr) return false;
  std::vector<int> starts{0}, indices;
  for (const auto& p : m.prims) {
    indices.insert(indices.end(), p.begin(), p.end());
    starts.push_back(static_cast<int>(indices.size()));
  }
  const int nv = static_cast<int>(m.xyz.size() / 3);
  return mesh->addPrimitivesChecked(0, static_cast<int>(m.prims.size()), starts.data(), indices.data(), nv,
                                    m.xyz.data(), m.normals.empty() ? nullptr : m.normals.data(),
                                    m.colors.empty() ? nullptr : m.colors.data());
}

Jt::SharedPtr<JtTriStripSet> SceneBuilder::triStripSet(const MeshSpec& m) { return shape<JtTriStripSet>(m); }
Jt::SharedPtr<JtPolylineSet> SceneBuilder::polylineSet(const MeshSpec& m) { return shape<JtPolylineSet>(m); }
Jt::SharedPtr<JtPolygonSet> SceneBuilder::polygonSet(const MeshSpec& m) { return shape<JtPolygonSet>(m); }
Jt::SharedPtr<JtPointSet> SceneBuilder::pointSet(const MeshSpec& m) { return shape<JtPointSet>(m); }
Jt::SharedPtr<JtAggPrimSet> SceneBuilder::aggPrimSet(const MeshSpec& m) { return shape<JtAggPrimSet>(m); }

Jt::SharedPtr<Jt::SkinnedShape> SceneBuilder::skinnedShape(const MeshSpec& m) {
  Jt::SharedPtr<Jt::SkinnedShape> s(new Jt::SkinnedShape(bindingsOf(m)));
  Jt::SharedPtr<JtTopoMesh> base(new JtTriStripTopoMesh(bindingsOf(m)));
  if (!fill(base.get(), m) || !s->setBaseTopoMesh(base.get(), JtBox3<float>())) return nullptr;
  return s;
}

MeshSpec SceneBuilder::ribbon(int n) {
  MeshSpec m;
  std::vector<int> strip;
  for (int i = 0; i <= n; ++i) {
    for (int y = 0; y < 2; ++y) {
      m.xyz.insert(m.xyz.end(), {static_cast<float>(i), static_cast<float>(y), 0.0f});
      strip.push_back(2 * i + y);
    }
  }
  m.prims.push_back(strip);
  return m;
}

void SceneBuilder::setName(JtNode* node, const char* name) {
  node->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom(JtString(name)));
}

void SceneBuilder::setTranslation(JtNode* node, double x, double y, double z) {
  JtSquareMatrix<double, 4> m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  setMatrix(node, m);
}

void SceneBuilder::setMatrix(JtNode* node, const JtSquareMatrix<double, 4>& m) {
  if (JtXform* x = node->xform()) {
    x->setMatrix(m);
  } else {
    node->addAttribute(new JtXform(m));
  }
}

// ---------------------------------------------------------------- mesh seams

void MeshSeams::refuseNthAcquire(int n) { JtTopoMesh::s_refuseAcquire.store(n < 0 ? 0 : n); }
void MeshSeams::refuseNthRelease(int n) { JtTopoMesh::s_refuseRelease.store(n < 0 ? 0 : n); }

void abortOnLockOrderInversion(const JtTopoMesh* mesh, const JtVertexRecordPool* pool) {
  std::fprintf(stderr,
               "lock order inverted: vertex pool %p locked while this thread holds mesh %p, which uses it "
               "(lock the pool first)\n",
               static_cast<const void*>(pool), static_cast<const void*>(mesh));
  std::abort();
}

namespace {
[[maybe_unused]] const bool g_checkInstalled = [] {
  if (JtVertexRecordPool::lockOrderHook() == nullptr) JtVertexRecordPool::setLockOrderHook(&abortOnLockOrderInversion);
  return true;
}();

std::mutex g_reportMutex;
std::vector<LockOrderRecorder::Report> g_reports;
void recordReport(const JtTopoMesh* m, const JtVertexRecordPool* p) {
  std::lock_guard<std::mutex> g(g_reportMutex);
  g_reports.push_back({m, p});
}
}  // namespace

LockOrderRecorder::LockOrderRecorder() : previous_(JtVertexRecordPool::lockOrderHook()) {
  {
    std::lock_guard<std::mutex> g(g_reportMutex);
    g_reports.clear();
  }
  JtVertexRecordPool::setLockOrderHook(&recordReport);
}

LockOrderRecorder::~LockOrderRecorder() { JtVertexRecordPool::setLockOrderHook(previous_); }

std::vector<LockOrderRecorder::Report> LockOrderRecorder::reports() const {
  std::lock_guard<std::mutex> g(g_reportMutex);
  return g_reports;
}

std::size_t LockOrderRecorder::count() const {
  std::lock_guard<std::mutex> g(g_reportMutex);
  return g_reports.size();
}

}  // namespace pfs
