// Object type GUIDs of the JT elements this module tells apart.
#pragma once

#include "JtFile.h"

namespace jtfile {
namespace detail {

enum class ElemType {
  // graph nodes
  PartitionNode, GroupNode, InstanceNode, PartNode, MetaDataNode, LodNode, RangeLodNode,
  SwitchNode, TriStripSetNode, PolylineSetNode, PointSetNode, PolygonSetNode,
  PrimitiveSetNode, NullShapeNode,
  // attributes
  Material, Transform, LightSet,
  DrawStyle, LineStyle, PointStyle, TextureImage, TexCoordGen, ShaderEffects,
  // property atoms
  StringAtom, IntAtom, FloatAtom, DateAtom, LateLoadedAtom, ObjectRefAtom,
  // other elements
  PropertyProxyMetaData, PmiManagerMetaData, EndOfElements,
  Unknown
};

ElemType classify(const Guid& g);
const Guid& guidOf(ElemType t);  // not for Unknown

bool isNodeType(ElemType t);
bool isKnownAttributeType(ElemType t);  // the attributes kept as Attribute entries
bool isAtomType(ElemType t);

NodeKind nodeKindOf(ElemType t);   // for node types
ElemType elemTypeOf(NodeKind k);   // not for Unknown

}  // namespace detail
}  // namespace jtfile
