// NuVoUtilsUpdateJtMaterials: gives the parts of a partition lit materials from the
// library's palette of 23 lighting recipes.
//
// Simple exporters often write materials that set only a diffuse colour, leaving
// ambient, specular, emission and shininess at the toolkit's defaults, so the parts
// look flat. The palette is indexed by the suite's colour translator
// (theApiGraColorTranslate): a material whose diffuse colour the translator places
// on default colour i, for i below 23 and not above defualtColorNum(), gets row i's
// ambient, specular and emission colours (alpha 1) and shininess, and a diffuse
// colour brightened by half the row's ambient:
//   diffuse = min(1, 0.5 * row ambient + row diffuse) per component, alpha kept.
// A colour the translator cannot place leaves its material as it was.
//
//   bool refused = false;
//   NuVoUtilsUpdateJtMaterials update;             // simple scenes only
//   update.execute(partition, refused);           // refused: the scene is not simple
//
// Which materials are rewritten:
//   - all = false: only a scene in the simple form is touched, and then every part's
//     material. Simple form: no material on a node that is not a part, and every
//     part with a material has exactly one, diffuse-only (its ambient, specular and
//     emission colours and shininess equal to a default JtMaterial's). One material
//     outside that form anywhere below the root refuses the whole rewrite.
//   - all = true: the first material of every part, whatever its settings; nothing
//     below a part, and no material of another node, is looked at.
// A material shared by several parts is rewritten once. Materials are rewritten in
// place: every node that shares one sees the change.
// Not guarded against concurrent use of the scene: the caller serialises.
#pragma once

#include <NuVoUtilsExport.h>
#include <jt/JtVec.h>

class JtMaterial;
class JtNode;
class JtPartition;

class NUVO_API NuVoUtilsUpdateJtMaterials {
public:
  explicit NuVoUtilsUpdateJtMaterials(bool all = false);
  // Copies take the flag (and the list of materials collected by the last run).
  NuVoUtilsUpdateJtMaterials(const NuVoUtilsUpdateJtMaterials& other);
  NuVoUtilsUpdateJtMaterials& operator=(const NuVoUtilsUpdateJtMaterials& other);
  ~NuVoUtilsUpdateJtMaterials();

  // Rewrites the materials of root's parts as described above.
  // root: can be null.
  // refused: set to true when the scene is not in the simple form (all = false);
  //          nothing is changed then. False otherwise.
  // Returns false (refused untouched, nothing changed) for a null root, else true.
  bool execute(JtPartition* root, bool& refused);

private:
  bool collectMaterialsTraverse(JtNode* node, bool& refused);
  bool getMaterialOfNode(JtNode const* node, JtMaterial*& material, bool& multiple) const;
  bool isOnlyDiffuseMaterial(JtMaterial const* material) const;
  bool modifyMaterial(JtMaterial* material) const;

  bool all_;
  // Distinct materials in the order they were first met; borrowed from the scene.
  JtVec<JtMaterial*> materials_;
};
