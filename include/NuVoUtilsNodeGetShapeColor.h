// NuVoUtilsNodeGetShapeColor: the colour that stands for a subtree, for instance to
// draw it in one colour.
//
//   NuVoUtilsNodeGetShapeColor finder(node);
//   finder.execute();
//   if (finder.isColorFound()) { ApiGraColor c = finder.color(); ... }
//
// The subtree is walked depth first in child order. The first shape met that has a
// colour gives it: the colour of its primitive data (NuVoUtilsInterface::
// computeShapeColor), else its own material's diffuse colour (computeNodeColor).
// When a whole group subtree gives none, the group's own material colour is taken
// on the way back up. Hidden nodes are walked like the others.
//
// The result of the last run, of any object, is kept in the class: every execute
// overwrites it. Not for use from several threads at once.
#pragma once

#include <cstdint>

#include <NuVoUtilsExport.h>
#include <jtk/JtNodeIter.h>
#include <suite/ApiGraColor.h>

class JtNode;

class NUVO_API NuVoUtilsNodeGetShapeColor {
public:
  // root: can be null (nothing is found); not counted, must outlive execute.
  explicit NuVoUtilsNodeGetShapeColor(JtNode* root);
  NuVoUtilsNodeGetShapeColor(const NuVoUtilsNodeGetShapeColor& other) = default;
  NuVoUtilsNodeGetShapeColor(NuVoUtilsNodeGetShapeColor&& other) noexcept = default;
  NuVoUtilsNodeGetShapeColor& operator=(const NuVoUtilsNodeGetShapeColor& other) = default;
  NuVoUtilsNodeGetShapeColor& operator=(NuVoUtilsNodeGetShapeColor&& other) noexcept = default;
  ~NuVoUtilsNodeGetShapeColor() = default;

  // Finds the colour of root's subtree. Before the walk the result is reset to not
  // found and the default ApiGraColor.
  // @throw Jt::StdException (code 20) when the walker's data cannot be made, and
  //        errors of the toolkit while shapes are read.
  void execute();
  // The colour found by the last run (the default ApiGraColor when none was).
  ApiGraColor color();
  bool isColorFound() const;

private:
  static bool preActOnNode(JtNodeIter* iter, JtNodeIter::ActionTime time, int depth, JtNode* node,
                           uint64_t pathBits, JtRefCountedHandle<JtRefCountedBody>& data, float value);
  static bool postActOnNode(JtNodeIter* iter, JtNodeIter::ActionTime time, int depth, JtNode* node,
                            uint64_t pathBits, JtRefCountedHandle<JtRefCountedBody>& data, float value);

  JtNode* root_;

  static ApiGraColor color_;
  static bool isColorFound_;
};
