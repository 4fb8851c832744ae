// NuVoUtilsUpdateJtMaterials: palette materials for the parts of a partition.
#include <NuVoUtilsUpdateJtMaterials.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <jtk/JtAttribute.h>
#include <jtk/JtGroup.h>
#include <jtk/JtPartition.h>
#include <suite/ApiGraColorTranslate.h>

namespace {

// One lighting recipe: colours as red, green, blue. The trailing twelve values are
// carried with every recipe and are the same in all of them; the rewrite does not
// read them.
struct PaletteRow {
  int version;
  const char* name;
  float emission[3];
  float ambient[3];
  float diffuse[3];
  float specular[3];
  float shininess;
  float reserved[12];
};

#define NUVO_PALETTE_RESERVED {0, 0, 0, 0, 0, 0, 0.001f, 0.001f, 0.001f, 0.001f, -0.001f, 0}

const PaletteRow kPalette[] = {
    {1, "Black", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 10, NUVO_PALETTE_RESERVED},
    {1, "Red", {0.3f, 0, 0}, {0.1f, 0.03f, 0.03f}, {0.8f, 0.03f, 0.03f}, {0.75f, 0.73f, 0.73f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "Green", {0, 0, 0}, {0.05f, 0.2f, 0.05f}, {0.05f, 0.5f, 0.05f}, {0.74f, 0.74f, 0.74f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "Yellow", {0.2f, 0.2f, 0}, {0.15f, 0.15f, 0}, {0.65f, 0.65f, 0}, {0.7f, 0.7f, 0.7f}, 50,
     NUVO_PALETTE_RESERVED},
    {1, "Blue", {0, 0, 0}, {0.05f, 0.05f, 0.3f}, {0.05f, 0.05f, 0.55f}, {0.74f, 0.74f, 0.75f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "Magenta", {0, 0, 0}, {0.3f, 0, 0.4f}, {0.6f, 0, 0.6f}, {0.74f, 0.74f, 0.74f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Cyan", {0, 0, 0}, {0.1f, 0.3f, 0.3f}, {0.1f, 0.5f, 0.5f}, {0.75f, 0.73f, 0.73f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "White", {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.75f, 0.75f, 0.75f}, {0.5f, 0.5f, 0.5f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "Orange", {0, 0, 0}, {0.6f, 0.3f, 0.07f}, {0.6f, 0.3f, 0.07f}, {0.71f, 0.71f, 0.71f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "Pink", {0, 0, 0}, {0.6f, 0.1f, 0.2f}, {0.6f, 0.1f, 0.2f}, {0.73f, 0.73f, 0.73f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Grey", {0, 0, 0}, {0.2f, 0.2f, 0.1f}, {0.4f, 0.4f, 0.4f}, {1, 1, 1}, 20, NUVO_PALETTE_RESERVED},
    {1, "BlueGrey", {0, 0, 0}, {0.1f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f}, {0.9f, 0.9f, 1}, 20, NUVO_PALETTE_RESERVED},
    {1, "Brown", {0, 0, 0}, {0.2f, 0.1f, 0.1f}, {0.2f, 0.1f, 0}, {0.52f, 0.51f, 0.51f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Wood", {0, 0, 0}, {0.2f, 0.1f, 0.1f}, {0.5f, 0.2f, 0.1f}, {0.53f, 0.53f, 0.53f}, 20, NUVO_PALETTE_RESERVED},
    {1, "DarkGreen", {0, 0, 0}, {0, 0.1f, 0}, {0, 0.2f, 0.1f}, {0.51f, 0.53f, 0.52f}, 20, NUVO_PALETTE_RESERVED},
    {1, "DarkRed", {0, 0, 0}, {0.2f, 0, 0}, {0.4f, 0, 0}, {0.56f, 0.5f, 0.5f}, 20, NUVO_PALETTE_RESERVED},
    {1, "DarkBrown", {0, 0, 0}, {0.2f, 0, 0}, {0.4f, 0.2f, 0}, {0, 0, 0}, 20, NUVO_PALETTE_RESERVED},
    {1, "LightBlue", {0, 0, 0}, {0.1f, 0.2f, 0.4f}, {0.1f, 0.2f, 0.3f}, {0.73f, 0.73f, 0.74f}, 20,
     NUVO_PALETTE_RESERVED},
    {1, "VelmarBlack", {0, 0, 0}, {0, 0, 0}, {0.1f, 0.1f, 0.1f}, {0.3f, 0.3f, 0.3f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Olive", {0, 0, 0}, {0.3f, 0.4f, 0.1f}, {0.2f, 0.2f, 0.1f}, {0.57f, 0.57f, 0.57f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Brass", {0, 0, 0}, {0.8f, 0.2f, 0}, {0.2f, 0.2f, 0.1f}, {0.7f, 0.7f, 0.7f}, 20, NUVO_PALETTE_RESERVED},
    {1, "LightGreen", {0, 0, 0}, {0, 0.2f, 0}, {0, 0.4f, 0.1f}, {0.5f, 0.5f, 0.5f}, 20, NUVO_PALETTE_RESERVED},
    {1, "Dimmed", {0, 0, 0}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.3f}, {0.3f, 0.3f, 0.3f}, 20, NUVO_PALETTE_RESERVED},
};

#undef NUVO_PALETTE_RESERVED

constexpr int kPaletteSize = static_cast<int>(sizeof(kPalette) / sizeof(kPalette[0]));
static_assert(kPaletteSize == 23, "the palette has 23 recipes");

bool isPart(const JtNode* node) { return node->isA(OrbPartNode::classTypeID()); }

bool equal4(const JtFixedVec<float, 4>& a, const JtFixedVec<float, 4>& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

NuVoUtilsUpdateJtMaterials::NuVoUtilsUpdateJtMaterials(bool all) : all_(all) {}

NuVoUtilsUpdateJtMaterials::NuVoUtilsUpdateJtMaterials(const NuVoUtilsUpdateJtMaterials& other)
    : all_(other.all_), materials_(other.materials_) {}

NuVoUtilsUpdateJtMaterials& NuVoUtilsUpdateJtMaterials::operator=(const NuVoUtilsUpdateJtMaterials& other) {
  all_ = other.all_;
  materials_ = other.materials_;
  return *this;
}

NuVoUtilsUpdateJtMaterials::~NuVoUtilsUpdateJtMaterials() = default;

bool NuVoUtilsUpdateJtMaterials::execute(JtPartition* root, bool& refused) {
  if (root == nullptr) return false;
  // A list left from an earlier run names materials of another scene, perhaps freed
  // since, and rewriting them again would brighten them twice.
  materials_.setLength(0);
  refused = false;
  const bool walked = collectMaterialsTraverse(root, refused);
  if (walked && !refused) {
    for (JtMaterial* m : materials_) modifyMaterial(m);
  }
  return walked;
}

bool NuVoUtilsUpdateJtMaterials::collectMaterialsTraverse(JtNode* node, bool& refused) {
  if (node == nullptr) return true;
  // Depth first in child order, as the scene is read. A node reached along several
  // instance paths is looked at once: what it contributes, and whether it refuses,
  // does not depend on the path. A material shared by several parts is listed once,
  // where it is first met, so that it is rewritten once.
  std::unordered_set<const JtNode*> seenNodes;
  std::unordered_set<const JtMaterial*> listed;
  std::vector<JtNode*> stack{node};
  while (!stack.empty() && !refused) {
    JtNode* n = stack.back();
    stack.pop_back();
    if (!seenNodes.insert(n).second) continue;

    JtMaterial* material = nullptr;
    bool multiple = false;
    bool descend = true;
    if (all_) {
      if (isPart(n)) {
        if (getMaterialOfNode(n, material, multiple) && listed.insert(material).second) {
          materials_.append(material);
        }
        descend = false;
      }
    } else if (getMaterialOfNode(n, material, multiple)) {
      if (!isPart(n) || multiple || !isOnlyDiffuseMaterial(material)) {
        refused = true;
        break;
      }
      if (listed.insert(material).second) materials_.append(material);
    }
    if (!descend) continue;
    for (int i = n->numChildren(0) - 1; i >= 0; --i) {
      if (JtNode* c = n->child(i, 0)) stack.push_back(c);
    }
  }
  return true;
}

bool NuVoUtilsUpdateJtMaterials::getMaterialOfNode(JtNode const* node, JtMaterial*& material, bool& multiple) const {
  multiple = false;
  if (node == nullptr) return false;
  bool found = false;
  const int count = node->numAttributes();
  for (int i = 0; i < count; ++i) {
    JtAttribute* a = node->attributeAt(i);
    if (a == nullptr || !a->isA(JtMaterial::classTypeID())) continue;
    if (!found) {
      material = static_cast<JtMaterial*>(a);
      found = true;
      continue;
    }
    multiple = true;
    if (!all_) break;
  }
  return found;
}

bool NuVoUtilsUpdateJtMaterials::isOnlyDiffuseMaterial(JtMaterial const* material) const {
  if (material == nullptr) return false;
  // The toolkit's defaults, made once.
  static const JtMaterial kDefault;
  return equal4(material->ambientColor(), kDefault.ambientColor()) &&
         equal4(material->specularColor(), kDefault.specularColor()) &&
         equal4(material->emissionColor(), kDefault.emissionColor()) &&
         material->shininess() == kDefault.shininess();
}

bool NuVoUtilsUpdateJtMaterials::modifyMaterial(JtMaterial* material) const {
  if (material == nullptr) return false;
  const JtFixedVec<float, 4> diffuse = material->diffuseColor();
  const ApiGraColorTranslate* translate = theApiGraColorTranslate();
  int i = -1;
  if (!translate->convertGraColorToInt(ApiGraColor(diffuse[0], diffuse[1], diffuse[2], 1.0f), i)) return false;
  if (i < 0 || i > translate->defualtColorNum() || i >= kPaletteSize) return false;

  const PaletteRow& row = kPalette[i];
  const float* am = row.ambient;
  const float* df = row.diffuse;
  material->setAmbientColor(am[0], am[1], am[2], 1.0f);
  material->setDiffuseColor(std::min(1.0f, 0.5f * am[0] + df[0]), std::min(1.0f, 0.5f * am[1] + df[1]),
                            std::min(1.0f, 0.5f * am[2] + df[2]), diffuse[3]);
  material->setSpecularColor(row.specular[0], row.specular[1], row.specular[2], 1.0f);
  material->setEmissionColor(row.emission[0], row.emission[1], row.emission[2], 1.0f);
  material->setShininess(row.shininess);
  return true;
}
