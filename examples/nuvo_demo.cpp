// Demo host: opens JT files through the library and runs its queries on them.
//
//   nuvo_demo [file.jt ...]
//
// Without arguments it opens every JT file of the bundled samples folder; where there
// is neither, it builds a small scene, saves it and opens that. For each file it
// prints the partition's name, its nested partitions, parts and shapes with their
// triangle counts and boxes, and the memory the toolkit counts with all of them open;
// then it saves one file through the toolkit and reopens it, lists every shape
// instance of an assembly with its world box (the shape's box placed by its transform
// relative to the root), asks whether two parts of the assembly collide, turns a
// curve into a point set, projects a straight curve drawn above a part onto its
// largest shape, builds a part of spheres and cylinders and a tube, saves them as a
// JT file and opens that again, and cuts a part by a plane with hatch lines and caps
// and writes an SVG picture of the section. Last it picks a face and an edge of a
// sample part whose shapes carry B-rep face groups (through the XT manager over the
// part's own JT data) and renders the part headless into a PNG: shaded faces with
// their tessellation lines drawn over them under the polygon offset, and the picked
// face highlighted.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <NuVoUtilsAlgPointsSetOnCurve.h>
#include <NuVoUtilsAlgProjectCurveOnSurfaces.h>
#include <NuVoUtilsAlgTube.h>
#include <NuVoUtilsCreateJtNodeByPickResults.h>
#include <NuVoUtilsCreatePrimitivesSet.h>
#include <NuVoUtilsCutByPlane.h>
#include <NuVoUtilsCurveLength.h>
#include <NuVoUtilsInterface.h>
#include <NuVoUtilsIsClosedCurve.h>
#include <NuVoUtilsTopology.h>
#include <jt/JtSharedPtrVec.h>
#include <jt/JtVec.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtLogStreamMgr.h>
#include <jtk/JtPartition.h>
#include <jtk/JtAttribute.h>
#include <jtk/JtPath.h>
#include <jtk/JtPickResult.h>
#include <jtk/JtProperty.h>
#include <jtk/JtRenderContext.h>
#include <jtk/JtShape.h>
#include <jtk/JtStorage.h>
#include <jtk/JtTopoMesh.h>
#include <suite/ApiApproxCurveProjectionData.h>
#include <suite/ApiApproxPointsSet.h>
#include <suite/ApiApproxPointsSetCreationData.h>
#include <suite/ApiApproxPrimitivesSetCreationData.h>
#include <suite/CKelmetJtDataMgr.h>
#include <suite/LmTran3.h>
#include <zlib.h>

namespace ni = NuVoUtilsInterface;

namespace {

struct Stats {
  int parts = 0;
  int shapes = 0;
  long triangles = 0;
  std::vector<JtShape*> shapeList;
};

std::string nameOf(const JtNode* node) {
  static JtStringPropAtom* key = [] {
    auto* k = new JtStringPropAtom(JtString("JT_PROP_NAME"));
    k->_addRef();  // kept for the whole run
    return k;
  }();
  JtPropAtom* v = node->getPropValue(key, true);
  if (v != nullptr && v->isA(JtStringPropAtom::classTypeID())) {
    return static_cast<JtStringPropAtom*>(v)->value().str();
  }
  return std::string();
}

void printBox(const JtBox3<float>& b) {
  if (b.isEmpty()) {
    std::printf("box empty");
    return;
  }
  std::printf("box [%.4g %.4g %.4g]..[%.4g %.4g %.4g]", b.min[0], b.min[1], b.min[2], b.max[0], b.max[1],
              b.max[2]);
}

// Non-degenerate triangles of a tri-strip shape, or primitives of other kinds.
int countOf(const JtShape* shape) {
  int n = 0;
  std::vector<int> starts, indices;
  std::vector<LmVec3F> vertices;
  ni::GetShapeApx(shape, n, starts, indices, vertices);
  return n;
}

void walk(const JtNode* node, int depth, Stats& s, bool print) {
  if (node == nullptr) return;
  if (node->isA(JtShape::classTypeID())) {
    const auto* shape = static_cast<const JtShape*>(node);
    const int n = countOf(shape);
    const bool strips = node->isA(JtTriStripSet::classTypeID());
    ++s.shapes;
    if (strips) s.triangles += n;
    s.shapeList.push_back(const_cast<JtShape*>(shape));
    if (print) {
      std::printf("%*s%s: %d %s, ", 2 * depth, "", node->typeID()->nameText(), n,
                  strips ? "triangles" : "primitives");
      printBox(node->bBox());
      std::printf("\n");
    }
    return;
  }
  if (node->isA(OrbPartNode::classTypeID())) {
    ++s.parts;
    if (print) std::printf("%*spart \"%s\"\n", 2 * depth, "", nameOf(node).c_str());
  }
  for (int i = 0; i < node->numChildren(0); ++i) {
    const JtNode* c = node->child(i, 0);
    // Nested partitions are listed by name; their contents are walked below them.
    if (c != nullptr && c->isA(JtPartition::classTypeID())) {
      const auto* p = static_cast<const JtPartition*>(c);
      if (print) {
        std::printf("%*snested partition \"%s\" (%s)%s\n", 2 * depth + 2, "",
                    ni::partitionName(const_cast<JtPartition*>(p)).data(), p->fileName().c_str(),
                    p->isOpened() ? "" : ", not opened");
      }
      walk(c, depth + 2, s, print);
      continue;
    }
    walk(c, depth + 1, s, print);
  }
}

bool isJtFile(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".jt") == 0;
}

std::vector<std::string> sampleFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (isJtFile(n)) files.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A partition holding one part with a unit cube of tri-strips, saved to `path`.
bool saveBuiltScene(const std::string& path) {
  Jt::SharedPtr<JtPartition> partition(new JtPartition);
  Jt::SharedPtr<OrbPartNode> part(new OrbPartNode(1));
  part->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom(JtString("cube")));
  Jt::SharedPtr<JtTriStripSet> shape(new JtTriStripSet(JtVtxBindCoords));
  const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  // Two strips around the cube's sides, two for the bottom and top.
  const int indices[] = {0, 4, 1, 5, 3, 7, 2, 6, 0, 4, 0, 2, 1, 3, 4, 5, 6, 7};
  const int starts[] = {0, 10, 14, 18};
  Jt::SharedPtr<JtTopoMesh> mesh = shape->getTopoMesh();
  if (!mesh || !mesh->addPrimitivesChecked(0, 3, starts, indices, 8, xyz, nullptr, nullptr)) return false;
  part->addChild(shape.get());
  partition->addChild(part.get());
  partition->setStorageLocation(new JtFSStorageLocation(JtString(path)));
  return JtPartition::saveAllPartitions(partition.get());
}

std::string tempFolder() {
  char tmpl[] = "/tmp/nuvo_demo_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d != nullptr ? d : "/tmp";
}

// Opens a file and prints what it holds; returns the partition (one reference) or null.
JtPartition* report(const std::string& path, Stats& s, bool print) {
  JtPartition* p = ni::OpenJt(path.c_str());
  if (p == nullptr) return nullptr;  // the reason is on the log stream
  if (print) std::printf("%s: partition \"%s\"\n", path.c_str(), ni::partitionName(p).data());
  std::vector<JtPartition*> nested;
  ni::ListPartitions(p, nested);
  walk(p, 1, s, print);
  if (print) {
    std::printf("  %zu nested partitions, %d part instances, %d shape instances, %ld triangles over all instances, ",
                nested.size(), s.parts,
                s.shapes, s.triangles);
    printBox(p->bBox());
    std::printf("\n\n");
  }
  return p;
}

void roundTrip(const std::string& source, const std::string& folder) {
  Stats before;
  JtPartition* p = report(source, before, false);
  if (p == nullptr) return;
  const std::string target = folder + "/roundtrip.jt";
  p->setStorageLocation(new JtFSStorageLocation(JtString(target)));
  const bool saved = JtPartition::saveAllPartitions(p);
  ni::unref(p);
  Stats after;
  JtPartition* back = saved ? report(target, after, false) : nullptr;
  std::printf("round trip of %s through %s: %s, %ld -> %ld triangles, %d -> %d shapes\n", source.c_str(),
              target.c_str(), back != nullptr ? "reopened" : "failed", before.triangles, after.triangles,
              before.shapes, after.shapes);
  if (back != nullptr) ni::unref(back);
}

// Every instance of every shape under a level of detail, with the world box of the
// instance; then the memory the decoded meshes hold, and after unloading them.
void instances(const std::string& assembly) {
  JtPartition* root = ni::OpenJt(assembly.c_str());
  if (root == nullptr) return;
  Jt::SharedPtrVec<JtShape> shapes;
  ni::getLODShapes(root, shapes);
  std::printf("shape instances of %s:\n", assembly.c_str());
  std::vector<const JtShape*> seen;
  for (unsigned i = 0; i < shapes.length(); ++i) {
    const JtShape* shape = shapes.at(i);
    if (std::find(seen.begin(), seen.end(), shape) != seen.end()) continue;
    seen.push_back(shape);
    JtPath path;
    path.append(const_cast<JtShape*>(shape));
    JtVec<uint64_t> bits;
    ni::buildAllPathsToRoot(shape, path, bits, nullptr);
    for (unsigned k = 0; k < bits.length(); ++k) {
      LmTran3D x;  // JT element order: p_root = p_shape . X
      if (!ni::computeShapeRelLoc(shape, root, bits[k], x)) continue;
      JtSquareMatrix<double, 4> m;
      std::copy(x.dataPtr(), x.dataPtr() + 16, m.data());
      JtBox3<float> box = shape->bBox(1);
      box.transformAffine(m);
      // Named by the nearest named part or nested partition above the shape.
      std::string name;
      const JtPath instance(const_cast<JtShape*>(shape), bits[k]);
      for (int n = instance.length() - 1; n > 0 && name.empty(); --n) {
        const JtNode* up = instance.node(n);
        if (up->isA(OrbPartNode::classTypeID())) name = nameOf(up);
        if (up->isA(JtPartition::classTypeID()))
          name = ni::partitionName(static_cast<JtPartition*>(const_cast<JtNode*>(up))).data();
      }
      std::printf("  \"%s\", path bits %#llx: world ", name.c_str(), static_cast<unsigned long long>(bits[k]));
      printBox(box);
      std::printf("\n");
    }
  }
  for (unsigned i = 0; i < shapes.length(); ++i) shapes.at(i)->getTopoMesh();
  const int decoded = NuVoUtilsTopology::topologyMemSize(root);
  NuVoUtilsTopology::unloadShapesJtVec(shapes);
  std::printf("  meshes: %d bytes once decoded, %d after unloading; the root's ", decoded,
              NuVoUtilsTopology::topologyMemSize(root));
  printBox(root->bBox());
  std::printf("\n");
  shapes.setLength(0);
  ni::unref(root);
}

void collision(const std::string& assembly) {
  Stats s;
  JtPartition* p = report(assembly, s, false);
  if (p == nullptr) return;
  std::vector<JtPartition*> nested;
  ni::ListPartitions(p, nested);
  std::vector<std::vector<ni::NuShapeItem>> groups;
  std::vector<std::string> names;
  for (JtPartition* n : nested) {
    Stats part;
    walk(n, 0, part, false);
    if (part.shapeList.empty()) continue;
    std::vector<ni::NuShapeItem> items;
    for (JtShape* sh : part.shapeList) items.push_back({sh, 0});
    groups.push_back(items);
    names.push_back(ni::partitionName(n).data());
    if (groups.size() == 2) break;
  }
  if (groups.size() == 2) {
    NuVoUtilsShapesBBHier* a = ni::CreateBBHier(groups[0]);
    NuVoUtilsShapesBBHier* b = ni::CreateBBHier(groups[1]);
    const bool hit = ni::CheckCollisionByBBHier(a, b);
    const bool self = ni::CheckCollisionByBBHier(a, a);
    std::printf("collision of \"%s\" and \"%s\" (each in its own coordinates): %s; \"%s\" with itself: %s\n",
                names[0].c_str(), names[1].c_str(), hit ? "they touch" : "apart", names[0].c_str(),
                self ? "touches" : "apart");
    ni::DeleteBBHier(b);
    ni::DeleteBBHier(a);
  } else {
    std::printf("collision: %s has fewer than two parts with shapes\n", assembly.c_str());
  }
  ni::unref(p);
}

// A circle of 48 segments, radius 10, given as 48 two-point polylines in scrambled
// order: chained, measured and turned into arcs.
void curve() {
  Jt::SharedPtr<JtPolylineSet> circle(new JtPolylineSet(JtVtxBindCoords));
  const int n = 48;
  std::vector<float> xyz;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    xyz.insert(xyz.end(), {float(10 * std::cos(a)), float(10 * std::sin(a)), 0.0f});
  }
  std::vector<int> indices, starts{0};
  for (int k = 0; k < n; ++k) {
    const int i = (k * 7) % n;  // scrambled order
    indices.push_back(i);
    indices.push_back((i + 1) % n);
    starts.push_back(int(indices.size()));
  }
  Jt::SharedPtr<JtTopoMesh> mesh = circle->getTopoMesh();
  if (!mesh || !mesh->addPrimitivesChecked(0, n, starts.data(), indices.data(), n, xyz.data(), nullptr, nullptr)) {
    std::printf("curve: could not build the polyline\n");
    return;
  }
  double length = 0;
  bool closed = false;
  NuVoUtilsCurveLength(circle.get()).execute(length);
  NuVoUtilsIsClosedCurve(circle.get()).execute(closed);
  ApiApproxPointsSetCreationData data;
  data.setRecognize(true);
  ApiApproxPointsSet points;
  LmTran3D placement;
  NuVoUtilsAlgPointsSetOnCurve alg(circle.get(), placement, data, points);
  const bool ok = alg.execute();
  int arcs = 0;
  for (const auto& seg : points.segments()) arcs += seg.type == 1 ? 1 : 0;
  std::printf("curve: circle of %d scrambled segments, length %.4f (2*pi*r*sin(pi/n)*n = %.4f), %s; point set %s: "
              "%d points, %d segments, %d arcs\n",
              n, length, 2 * n * 10 * std::sin(M_PI / n), closed ? "closed" : "open", ok ? "made" : "refused",
              points.nPoints(), points.nSegments(), arcs);
}

// A straight curve above the largest shape (by its box) of a file (conrod.jt where
// it is among the files), along the shape's longest side, projected onto that
// shape: a few of the frames that follow it on the surface.
void projection(const std::vector<std::string>& files) {
  std::string file = files.empty() ? std::string() : files.front();
  for (const std::string& f : files)
    if (f.find("conrod.jt") != std::string::npos) file = f;
  JtPartition* p = file.empty() ? nullptr : ni::OpenJt(file.c_str());
  if (p == nullptr) return;
  Jt::SharedPtrVec<JtShape> shapes;
  ni::getLODShapes(p, shapes);
  JtShape* surface = nullptr;
  unsigned index = 0;
  float largest = 0;
  for (unsigned i = 0; i < shapes.length(); ++i) {
    JtShape* s = shapes.at(i);
    const JtBox3<float> b = s->bBox();
    const float d = b.isValid() ? (b.max[0] - b.min[0]) + (b.max[1] - b.min[1]) + (b.max[2] - b.min[2]) : 0.0f;
    if (!s->isA(JtTriStripSet::classTypeID()) || !(d > largest)) continue;
    largest = d;
    surface = s;
    index = i;
  }
  if (surface == nullptr) {
    std::printf("projection: %s has no tri-strip shape\n", file.c_str());
    ni::unref(p);
    return;
  }
  // Across the box along its longest side, above it on its shortest.
  const JtBox3<float> box = surface->bBox();
  int longest = 0, shortest = 0;
  for (int a = 1; a < 3; ++a) {
    if (box.max[a] - box.min[a] > box.max[longest] - box.min[longest]) longest = a;
    if (box.max[a] - box.min[a] < box.max[shortest] - box.min[shortest]) shortest = a;
  }
  float from[3], to[3];
  for (int a = 0; a < 3; ++a) from[a] = to[a] = 0.5f * (box.min[a] + box.max[a]);
  const float extent = box.max[shortest] - box.min[shortest];
  from[shortest] = to[shortest] = box.max[shortest] + 0.2f * extent;
  from[longest] = box.min[longest] + 0.1f * (box.max[longest] - box.min[longest]);
  to[longest] = box.max[longest] - 0.1f * (box.max[longest] - box.min[longest]);
  Jt::SharedPtr<JtPolylineSet> line(new JtPolylineSet(JtVtxBindCoords));
  const float xyz[6] = {from[0], from[1], from[2], to[0], to[1], to[2]};
  line->getTopoMesh()->addPrimitive(0, 2, xyz);
  RWClassicTValOrderedVector<JtNode*> surfaces;
  surfaces.append(surface);
  ApiApproxCurveProjectionData request;
  request.setMaximumDistanceBetweenPoints(0.05 * (to[longest] - from[longest]));
  RWClassicTValOrderedVector<LmTran3D> frames;
  const bool ok = NuVoUtilsAlgProjectCurveOnSurfaces(line.get(), surfaces, LmTran3D(), request).execute(frames);
  std::printf("projection of a line above shape %u of %s (%d triangles): %s, %zu frames\n", index, file.c_str(),
              countOf(surface), ok ? "done" : "none", std::size_t(frames.entries()));
  for (std::size_t k = 0; k < frames.entries(); k += std::max<std::size_t>(1, frames.entries() / 4)) {
    const LmVec3D o = frames(k).getTranslation(), z = frames(k).getZOrientationVec(), y = frames(k).getYOrientationVec();
    std::printf("  frame %zu: origin (%.4g, %.4g, %.4g), normal (%.3f, %.3f, %.3f), along the curve (%.3f, %.3f, %.3f)\n",
                k, o[0], o[1], o[2], z[0], z[1], z[2], y[0], y[1], y[2]);
  }
  ni::unref(p);
}

// A chain of 40 overlapping beads (spheres) along a spiral, a rod (cylinder) between
// every tenth pair, and a tube through the bead centres: built, saved, reopened.
void primitives(const std::string& folder) {
  ApiApproxPrimitivesSetCreationData data;
  std::vector<float> path;
  for (int i = 0; i < 40; ++i) {
    const double a = 0.25 * i;
    const LmVec3D c(8 * std::cos(a), 8 * std::sin(a), 0.6 * i);
    data.spheres.append(sphereDat{c, 1.2, i});
    path.insert(path.end(), {float(c[0]), float(c[1]), float(c[2])});
    if (i % 10 == 9) {
      data.cylinders.append(cylinderDat{LmVec3D(0, 0, c[2]), LmVec3D(c[0], c[1], 0), 0.4, 0.2});
    }
  }
  NuVoUtilsCreatePrimitivesSet builder(data);
  JtNode* beads = builder.generateJtNode();

  Jt::SharedPtr<JtPolylineSet> line(new JtPolylineSet(JtVtxBindCoords));
  line->getTopoMesh()->addPrimitive(0, int(path.size() / 3), path.data());
  Jt::SharedPtr<JtTriStripSet> tube(NuVoUtilsAlgTube::createTubeFromPolyline(line.get(), 0.3f));

  Jt::SharedPtr<JtPartition> partition(new JtPartition);
  Jt::SharedPtr<OrbPartNode> tubePart(new OrbPartNode(1));
  beads->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom(JtString("beads")));
  tubePart->addProperty(new JtStringPropAtom(JtString("JT_PROP_NAME")), new JtStringPropAtom(JtString("tube")));
  if (tube) tubePart->addChild(tube.get());
  partition->addChild(beads);
  partition->addChild(tubePart.get());
  ni::unref(beads);  // the partition holds it now
  const std::string file = folder + "/primitives.jt";
  partition->setStorageLocation(new JtFSStorageLocation(JtString(file)));
  Stats built;
  walk(partition.get(), 0, built, false);
  const bool saved = JtPartition::saveAllPartitions(partition.get());
  std::printf("primitives: %zu spheres and %zu cylinders in %d shapes, a tube of %d triangles; saved to %s: %s\n",
              std::size_t(data.spheres.entries()), std::size_t(data.cylinders.entries()), built.shapes - 1,
              tube ? countOf(tube.get()) : 0, file.c_str(), saved ? "yes" : "no");
  if (!saved) return;
  Stats back;
  if (JtPartition* p = report(file, back, true)) {
    std::printf("primitives reopened: %d shapes, %ld triangles (built: %d shapes, %ld triangles)\n",
                back.shapes, back.triangles, built.shapes, built.triangles);
    ni::unref(p);
  }
}

// ---------------------------------------------------------------- picking and drawing

// An RGBA image (top row first) as a PNG file: signature, IHDR, one IDAT of the
// zlib-compressed rows (each with filter byte 0), IEND.
bool writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(h) * (static_cast<std::size_t>(w) * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    const uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    raw.insert(raw.end(), row, row + static_cast<std::size_t>(w) * 4);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    be32(c, static_cast<uint32_t>(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    const uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
    be32(c, static_cast<uint32_t>(crc));
    std::fwrite(c.data(), 1, c.size(), f);
  };
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::fwrite(signature, 1, sizeof signature, f);
  std::vector<uint8_t> ihdr;
  be32(ihdr, static_cast<uint32_t>(w));
  be32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return std::fclose(f) == 0;
}

// Every shape instance under node (finest level of each LOD) with its path bits.
void shapeInstances(JtNode* node, JtPath& path, std::vector<std::pair<JtShape*, uint64_t>>& out) {
  if (node == nullptr || path.findNode(node) >= 0) return;
  path.append(node);
  if (node->isA(JtShape::classTypeID())) {
    out.emplace_back(static_cast<JtShape*>(node), path.getPathBitVec());
  } else if (node->isA(JtLOD::classTypeID())) {
    shapeInstances(node->child(0), path, out);
  } else {
    for (int i = 0; i < node->numChildren(); ++i) shapeInstances(node->child(i), path, out);
  }
  path.pop();
}

// Picks a face and an edge of the first sample with face groups, and draws the part.
void picking(const std::vector<std::string>& files, const std::string& folder) {
  std::string source;
  for (const char* name : {"fan_v9.0.jt", "opening_protection_plate1_jt9.5.jt"}) {
    for (const std::string& f : files) {
      if (source.empty() && f.size() >= std::strlen(name) && f.compare(f.size() - std::strlen(name), std::strlen(name), name) == 0)
        source = f;
    }
  }
  if (source.empty()) {
    std::printf("picking: no sample with face groups among the files\n");
    return;
  }
  JtPartition* root = ni::OpenJt(source.c_str());
  if (root == nullptr) return;
  CKelmetJtDataMgr xt;  // the XT utility manager, answering from the part's JT data
  xt.addScene(root);
  CKelmetMgr* before = CKelmetMgr::install(&xt);

  // The view: from above and to the side; the pick: straight along the view through
  // the middle of the scene.
  const JtBox3<float> box = root->bBoxWC();
  const JtFixedVec<float, 3> view(-0.45f, -0.35f, -1.0f), c = box.center();
  const float back = 2.0f * (box.max[0] - box.min[0] + box.max[1] - box.min[1] + box.max[2] - box.min[2]);
  const JtFixedVec<float, 3> eye(c[0] - view[0] * back, c[1] - view[1] * back, c[2] - view[2] * back);
  Jt::SharedPtr<JtPickResult> pick(JtPickResult::pick(root, eye, view));
  if (!pick) {
    std::printf("picking: the ray through %s misses\n", source.c_str());
  } else {
    NuVoUtilsCreateJtNodeByPickResults faceBuilder(pick.get(), ApiGraShapeInfo::FACE);
    Jt::SharedPtr<JtNode> face = faceBuilder.generateJtNode();
    NuVoUtilsCreateJtNodeByPickResults edgeBuilder(pick.get(), ApiGraShapeInfo::EDGE);
    Jt::SharedPtr<JtNode> edge = edgeBuilder.generateJtNode();
    int faceId = -1, edgeId = -1;
    faceBuilder.getXtId(faceId);
    edgeBuilder.getXtId(edgeId);
    const JtShape* faceShape = face && face->numChildren() > 0 && face->child(0)->numChildren() > 0
                                   ? static_cast<const JtShape*>(face->child(0)->child(0))
                                   : nullptr;
    const JtShape* edgeShape = edge && edge->numChildren() > 0 && edge->child(0)->numChildren() > 0
                                   ? static_cast<const JtShape*>(edge->child(0)->child(0))
                                   : nullptr;
    std::printf("picking %s: triangle %d hit at (%.4g, %.4g, %.4g); face: %d triangles, XT id %d; edge: %d "
                "points, XT id %d\n",
                source.c_str(), pick->atom(), pick->pointWCS()[0], pick->pointWCS()[1], pick->pointWCS()[2],
                faceShape ? countOf(faceShape) : 0, faceId,
                edgeShape ? edgeShape->getConstTopoMesh()->numIndices() : 0, edgeId);

    std::string why;
    std::unique_ptr<JtRenderContext> ctx = JtRenderContext::createHeadless(800, 600, &why);
    if (!ctx) {
      std::printf("picking: no headless OpenGL context (%s); nothing drawn\n", why.c_str());
    } else {
      // The picked face, highlighted and placed like the picked instance; drawn first,
      // so that the scene's faces (pushed back by the same offset) do not cover it.
      LmTran3D where;
      faceBuilder.getLocation(where);
      JtSquareMatrix<double, 4> place;
      for (int k = 0; k < 16; ++k) place[k] = where.dataPtr()[k];
      Jt::SharedPtr<JtGroup> highlight(new JtGroup);
      highlight->addAttribute(new JtXform(place));
      if (face) highlight->addChild(face.get());
      // The scene's faces in polygon-offset mode, and their tessellation lines.
      std::vector<std::pair<JtShape*, uint64_t>> shapes;
      JtPath path;
      shapeInstances(root, path, shapes);
      for (auto& s : shapes) ni::setPolygonOffset(s.first, true);

      ctx->clear(1, 1, 1);
      ctx->setView(box, view);
      JtRenderData orange;
      orange.useColor = true;
      orange.color[0] = 1.0f;
      orange.color[1] = 0.55f;
      orange.color[2] = 0.1f;
      ctx->drawScene(highlight.get(), &orange);
      const int drawn = ctx->drawScene(root);
      JtRenderData black;
      black.useColor = true;
      black.lighting = false;
      int lines = 0;
      for (auto& s : shapes) {
        JtNode* group = nullptr;
        NuVoUtilsTopology::generateTesselationLines(s.first, group, false);
        if (group == nullptr) continue;
        Jt::SharedPtr<JtNode> hold(group);
        const Jt::SharedPtr<JtState> state = s.first->getState(s.second);
        for (int i = 0; i < group->numChildren(); ++i) {
          if (group->child(i)->isA(JtShape::classTypeID())) {
            lines += static_cast<JtShape*>(group->child(i))->render(*ctx, state.get(), &black) ? 1 : 0;
          }
        }
      }
      std::vector<uint8_t> rgba;
      const std::string png = folder + "/picked_face.png";
      const bool written = ctx->readPixels(rgba) && writePng(png, ctx->width(), ctx->height(), rgba);
      long highlighted = 0, dark = 0;
      for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        highlighted += rgba[i] > 200 && rgba[i + 1] > 90 && rgba[i + 1] < 190 && rgba[i + 2] < 80;
        dark += rgba[i] < 60 && rgba[i + 1] < 60 && rgba[i + 2] < 60;
      }
      std::printf("picking: drew %d shapes and %d line sets with %s into %s (%s): %ld highlighted and %ld line "
                  "pixels\n",
                  drawn, lines, ctx->renderer().c_str(), png.c_str(), written ? "written" : "not written",
                  highlighted, dark);
    }
  }
  CKelmetMgr::install(before);
  ni::unref(root);
}

// The triangles of a tri-strip mesh (alternating windings), as corner positions.
std::vector<std::array<JtFixedVec<float, 3>, 3>> stripTriangles(const JtTopoMesh& m) {
  std::vector<std::array<JtFixedVec<float, 3>, 3>> out;
  for (int p = 0; p < m.numPrimitives(); ++p) {
    JtVec<JtFixedVec<float, 3>> pts;
    m.getPrimitive(p, pts);
    const int* idx = m.primitiveIndices(p);
    for (unsigned j = 0; j + 2 < pts.length(); ++j) {
      if (idx[j] == idx[j + 1] || idx[j + 1] == idx[j + 2] || idx[j] == idx[j + 2]) continue;
      if (j % 2 == 0) {
        out.push_back({pts[j], pts[j + 1], pts[j + 2]});
      } else {
        out.push_back({pts[j + 1], pts[j], pts[j + 2]});
      }
    }
  }
  return out;
}

// Cuts a part across its thinnest extent, with hatch lines and caps, and draws the
// section seen from the front of the plane as an SVG picture: the caps' triangles,
// hatch lines over them, and the section lines in each shape's colour on top.
void section(const std::string& file, const std::string& folder) {
  JtPartition* root = ni::OpenJt(file.c_str());
  if (root == nullptr) return;
  Jt::SharedPtrVec<JtShape> lodShapes, shapes;
  ni::getLODShapes(root, lodShapes);
  Jt::SharedPtrVec<JtXform> xforms;
  JtVec<JtFixedVec<float, 3>> colours;
  std::vector<const JtShape*> seen;
  const JtFixedVec<float, 3> palette[] = {{0.85f, 0.33f, 0.1f}, {0.0f, 0.45f, 0.74f}, {0.47f, 0.67f, 0.19f},
                                          {0.49f, 0.18f, 0.56f}, {0.93f, 0.69f, 0.13f}};
  for (unsigned i = 0; i < lodShapes.length(); ++i) {
    const JtShape* shape = lodShapes.at(i);
    if (!shape->isA(JtTriStripSet::classTypeID())) continue;
    if (std::find(seen.begin(), seen.end(), shape) != seen.end()) continue;
    seen.push_back(shape);
    JtPath path;
    path.append(const_cast<JtShape*>(shape));
    JtVec<uint64_t> bits;
    ni::buildAllPathsToRoot(shape, path, bits, nullptr);
    for (unsigned k = 0; k < bits.length(); ++k) {
      LmTran3D x;  // p_root = p_shape . X
      if (!ni::computeShapeRelLoc(shape, root, bits[k], x)) continue;
      JtSquareMatrix<double, 4> m;
      std::copy(x.dataPtr(), x.dataPtr() + 16, m.data());
      shapes.append(const_cast<JtShape*>(shape));
      xforms.append(Jt::SharedPtr<JtXform>(new JtXform(m)));
      colours.append(palette[colours.length() % 5]);
    }
  }
  // Across the part's thinnest extent, a little off the middle so that the plane
  // misses the tessellation's vertex rows; the picture looks at it from the front.
  const JtBox3<float> box = root->bBox();
  int a = 0;
  for (int k = 1; k < 3; ++k) {
    if (box.max[k] - box.min[k] < box.max[a] - box.min[a]) a = k;
  }
  const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
  const float at = box.min[a] + 0.5123f * (box.max[a] - box.min[a]);
  JtFixedVec<float, 3> normal(0, 0, 0);
  normal[a] = 1.0f;
  const float size = std::max(box.max[b] - box.min[b], box.max[c] - box.min[c]);
  NuVoUtilsCutByPlane cut(shapes, xforms, colours, JtPlane3fX(normal, -at));
  cut.setUniteShapeFlag(false);  // section lines per shape, then hatch lines, then caps
  JtFixedVec<float, 3> diagonal(1, 1, 1);
  diagonal[a] = 0.0f;
  cut.defineHatch(size / 120.0f, diagonal);
  cut.defineCapping();
  Jt::SharedPtrVec<JtShape> out;
  JtVec<JtFixedVec<float, 3>> outColours;
  const bool ok = cut.execute(out, outColours);

  // The picture frames what the cut gave; u to the right, w up (SVG's y runs down).
  float lo[2] = {3.4e38f, 3.4e38f}, hi[2] = {-3.4e38f, -3.4e38f};
  for (unsigned i = 0; i < out.length(); ++i) {
    if (out.at(i) == nullptr) continue;
    const JtBox3<float> ob = out.at(i)->bBox();
    if (!ob.isValid()) continue;
    lo[0] = std::min(lo[0], ob.min[b]);
    lo[1] = std::min(lo[1], ob.min[c]);
    hi[0] = std::max(hi[0], ob.max[b]);
    hi[1] = std::max(hi[1], ob.max[c]);
  }
  const double extent = std::max(1e-6f, std::max(hi[0] - lo[0], hi[1] - lo[1]));
  const double scale = 800.0 / extent;
  const auto px = [&](const JtFixedVec<float, 3>& p) { return 20.0 + (p[b] - lo[0]) * scale; };
  const auto py = [&](const JtFixedVec<float, 3>& p) { return 20.0 + (hi[1] - p[c]) * scale; };
  const auto rgb = [](const JtFixedVec<float, 3>& col) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int(255 * col[0]), int(255 * col[1]), int(255 * col[2]));
    return std::string(buf);
  };
  const std::string svgPath = folder + "/section.svg";
  std::ofstream svg(svgPath);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << int(40 + (hi[0] - lo[0]) * scale)
      << "\" height=\"" << int(40 + (hi[1] - lo[1]) * scale) << "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  int lines = 0, hatch = 0, triangles = 0;
  double capArea = 0.0;
  // Caps first, so the lines are drawn over them.
  for (unsigned i = 0; i < out.length(); ++i) {
    const JtShape* s = out.at(i);
    if (s == nullptr || !s->isA(JtTriStripSet::classTypeID())) continue;
    for (const auto& t : stripTriangles(*s->getTopoMesh())) {
      svg << "<polygon fill=\"#dde4ee\" stroke=\"#c8d0dc\" stroke-width=\"0.3\" points=\"";
      for (const auto& c : t) svg << px(c) << "," << py(c) << " ";
      svg << "\"/>\n";
      capArea += 0.5 * std::fabs((double(t[1][b]) - t[0][b]) * (double(t[2][c]) - t[0][c]) -
                                 (double(t[1][c]) - t[0][c]) * (double(t[2][b]) - t[0][b]));
      ++triangles;
    }
  }
  for (unsigned i = 0; i < out.length(); ++i) {
    const JtShape* s = out.at(i);
    if (s == nullptr || !s->isA(JtPolylineSet::classTypeID())) continue;
    const bool isSection = i < shapes.length();
    const std::string stroke = isSection ? rgb(colours[i]) : "#7a8799";
    Jt::SharedPtr<JtTopoMesh> m = s->getTopoMesh();
    for (int p = 0; p < m->numPrimitives(); ++p) {
      JtVec<JtFixedVec<float, 3>> pts;
      m->getPrimitive(p, pts);
      svg << "<polyline fill=\"none\" stroke=\"" << stroke << "\" stroke-width=\"" << (isSection ? 1.5 : 0.6)
          << "\" points=\"";
      for (const auto& q : pts) svg << px(q) << "," << py(q) << " ";
      svg << "\"/>\n";
      ++(isSection ? lines : hatch);
    }
  }
  svg << "</svg>\n";
  svg.close();
  std::printf("section of %s at %c = %.4g: %s; %d section segments, %d hatch lines, %d cap triangles "
              "(area %.4g); picture written to %s\n",
              file.c_str(), "xyz"[a], at, ok ? "cut" : "cut failed", lines, hatch, triangles, capArea,
              svgPath.c_str());
  ni::unref(root);
}

}  // namespace

int main(int argc, char** argv) {
  Jt::LogStreamMgr::s_pOStream = &std::cout;  // the toolkit says there why a file does not open
  ni::JtInitialize();
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
  const std::string folder = tempFolder();
  if (files.empty()) files = sampleFiles(NUVO_SAMPLES_DIR);
  if (files.empty()) {
    const std::string built = folder + "/built.jt";
    std::printf("no sample files at %s: saving a scene built here as %s\n\n", NUVO_SAMPLES_DIR, built.c_str());
    if (saveBuiltScene(built)) files.push_back(built);
  }

  std::vector<JtPartition*> opened;
  for (const std::string& f : files) {
    Stats s;
    if (JtPartition* p = report(f, s, true)) opened.push_back(p);
  }
  std::printf("opened %zu of %zu files; toolkit memory in use with all of them open and their shapes decoded: %d "
              "bytes\n",
              opened.size(), files.size(), ni::memUsage());
  for (JtPartition* p : opened) ni::unref(p);
  std::printf("toolkit memory in use after releasing them: %d bytes\n\n", ni::memUsage());

  if (!files.empty()) {
    std::string source = files.front();
    for (const std::string& f : files) {
      if (f.find("example_block_jt8.1") != std::string::npos) source = f;
    }
    roundTrip(source, folder);
  }
  for (const std::string& f : files) {
    if (f.find("fishing_reel.jt") == std::string::npos) continue;
    instances(f);
    collision(f);
  }
  curve();
  projection(files);
  primitives(folder);
  if (!files.empty()) {
    std::string part = files.front();
    for (const std::string& f : files) {
      if (f.find("conrod.jt") != std::string::npos) part = f;
    }
    section(part, folder);
  }
  picking(files, folder);
  std::printf("toolkit bytes in use at the end: %d\n", ni::memUsage());
  ni::JtRelease();
  return 0;
}
