#include "detail/Guids.h"

#include <map>

namespace jtfile {
namespace detail {
namespace {

struct Entry {
  ElemType type;
  const char* text;
};

// 10dd10xx-2ac8-11d1-9b6b-0080c7bb5997 is the family of most toolkit types.
const Entry kEntries[] = {
    {ElemType::PartitionNode, "10dd103e-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::GroupNode, "10dd101b-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::InstanceNode, "10dd102a-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PartNode, "ce357244-38fb-11d1-a506-006097bdc6e1"},
    {ElemType::MetaDataNode, "ce357245-38fb-11d1-a506-006097bdc6e1"},
    {ElemType::LodNode, "10dd102c-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::RangeLodNode, "10dd104c-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::SwitchNode, "10dd10f3-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::TriStripSetNode, "10dd1077-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PolylineSetNode, "10dd1046-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PointSetNode, "98134716-0010-0818-1998-080009835d5a"},
    {ElemType::PolygonSetNode, "10dd1048-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PrimitiveSetNode, "e40373c1-1ad9-11d3-9daf-00a0c9c7ddc2"},
    {ElemType::NullShapeNode, "d239e7b6-dd77-4289-a07d-b0ee79f79494"},
    {ElemType::Material, "10dd1030-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::Transform, "10dd1083-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::LightSet, "10dd1096-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::DrawStyle, "10dd1014-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::LineStyle, "10dd10c4-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PointStyle, "8d57c010-e5cb-11d4-840e-00a0d2182f9d"},
    {ElemType::TextureImage, "10dd1073-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::TexCoordGen, "aa1b831d-6e47-4fee-a865-cd7e1f2f39dc"},
    {ElemType::ShaderEffects, "aa1b831d-6e47-4fee-a865-cd7e1f2f39db"},
    {ElemType::StringAtom, "10dd106e-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::IntAtom, "10dd102b-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::FloatAtom, "10dd1019-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::DateAtom, "ce357246-38fb-11d1-a506-006097bdc6e1"},
    {ElemType::LateLoadedAtom, "e0b05be5-fbbd-11d1-a3a7-00aa00d10954"},
    {ElemType::ObjectRefAtom, "10dd1004-2ac8-11d1-9b6b-0080c7bb5997"},
    {ElemType::PropertyProxyMetaData, "ce357247-38fb-11d1-a506-006097bdc6e1"},
    {ElemType::PmiManagerMetaData, "ce357249-38fb-11d1-a506-006097bdc6e1"},
    {ElemType::EndOfElements, "ffffffff-ffff-ffff-ffff-ffffffffffff"},
};

struct Tables {
  std::map<Guid, ElemType> byGuid;
  std::map<ElemType, Guid> byType;
  Tables() {
    for (const Entry& e : kEntries) {
      const Guid g = Guid::fromString(e.text);
      byGuid[g] = e.type;
      byType[e.type] = g;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

ElemType classify(const Guid& g) {
  const auto& m = tables().byGuid;
  const auto it = m.find(g);
  return it == m.end() ? ElemType::Unknown : it->second;
}

const Guid& guidOf(ElemType t) {
  static const Guid kNull;
  const auto& m = tables().byType;
  const auto it = m.find(t);
  return it == m.end() ? kNull : it->second;
}

bool isNodeType(ElemType t) { return t >= ElemType::PartitionNode && t <= ElemType::NullShapeNode; }
bool isKnownAttributeType(ElemType t) { return t >= ElemType::Material && t <= ElemType::ShaderEffects; }
bool isAtomType(ElemType t) { return t >= ElemType::StringAtom && t <= ElemType::ObjectRefAtom; }

NodeKind nodeKindOf(ElemType t) {
  switch (t) {
    case ElemType::PartitionNode: return NodeKind::Partition;
    case ElemType::GroupNode: return NodeKind::Group;
    case ElemType::InstanceNode: return NodeKind::Instance;
    case ElemType::PartNode: return NodeKind::Part;
    case ElemType::MetaDataNode: return NodeKind::MetaData;
    case ElemType::LodNode: return NodeKind::Lod;
    case ElemType::RangeLodNode: return NodeKind::RangeLod;
    case ElemType::SwitchNode: return NodeKind::Switch;
    case ElemType::TriStripSetNode: return NodeKind::TriStripSet;
    case ElemType::PolylineSetNode: return NodeKind::PolylineSet;
    case ElemType::PointSetNode: return NodeKind::PointSet;
    case ElemType::PolygonSetNode: return NodeKind::PolygonSet;
    case ElemType::PrimitiveSetNode: return NodeKind::PrimitiveSet;
    case ElemType::NullShapeNode: return NodeKind::NullShape;
    default: return NodeKind::Unknown;
  }
}

ElemType elemTypeOf(NodeKind k) {
  switch (k) {
    case NodeKind::Partition: return ElemType::PartitionNode;
    case NodeKind::Group: return ElemType::GroupNode;
    case NodeKind::Instance: return ElemType::InstanceNode;
    case NodeKind::Part: return ElemType::PartNode;
    case NodeKind::MetaData: return ElemType::MetaDataNode;
    case NodeKind::Lod: return ElemType::LodNode;
    case NodeKind::RangeLod: return ElemType::RangeLodNode;
    case NodeKind::Switch: return ElemType::SwitchNode;
    case NodeKind::TriStripSet: return ElemType::TriStripSetNode;
    case NodeKind::PolylineSet: return ElemType::PolylineSetNode;
    case NodeKind::PointSet: return ElemType::PointSetNode;
    case NodeKind::PolygonSet: return ElemType::PolygonSetNode;
    case NodeKind::PrimitiveSet: return ElemType::PrimitiveSetNode;
    case NodeKind::NullShape: return ElemType::NullShapeNode;
    case NodeKind::Unknown: break;
  }
  return ElemType::Unknown;
}

}  // namespace detail
}  // namespace jtfile
