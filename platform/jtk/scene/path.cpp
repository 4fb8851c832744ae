#include <jtk/JtPath.h>

#include <algorithm>

#include <jtk/JtNode.h>

namespace {

// Bits of the field that picks one of k parents: the smallest w with 2^w >= k.
int fieldWidth(int k) {
  int w = 0;
  while ((1 << w) < k) ++w;
  return w;
}

template <class T>
bool accumulate(const std::vector<JtNode*>& nodes, JtSquareMatrix<T, 4>& m, int from, int to) {
  if (nodes.empty()) return false;
  const int last = static_cast<int>(nodes.size()) - 1;
  if (from < 0) from = 0;
  if (to > last) to = last;
  JtSquareMatrix<T, 4> r;
  for (int i = to; i >= from; --i) {
    const JtXform* x = nodes[static_cast<std::size_t>(i)]->xform();
    if (x == nullptr) continue;
    JtSquareMatrix<T, 4> xm;
    x->getMatrix(xm);
    r.mult(xm);
  }
  r.mult(m);
  m = r;
  return true;
}

}  // namespace

JtPath::JtPath(JtNode* node, uint64_t bits) { set(node, bits); }

bool JtPath::set(JtNode* node, uint64_t bits) {
  nodes_.clear();
  if (node == nullptr) return false;
  uint64_t v = bits == 0 ? 1 : bits;
  JtNode* cur = node;
  nodes_.push_back(cur);
  while (cur->numParents() > 0) {
    const int k = cur->numParents();
    int choice = 0;
    if (k > 1) {
      const int w = fieldWidth(k);
      if ((v >> w) != 0) {
        choice = static_cast<int>(v & ((uint64_t(1) << w) - 1));
        v >>= w;
      } else {
        v = 1;  // the fields ran out: parent 0 from here on
      }
      if (choice >= k) choice = 0;
    }
    cur = cur->parent(choice);
    nodes_.push_back(cur);
  }
  std::reverse(nodes_.begin(), nodes_.end());
  return true;
}

bool JtPath::append(JtNode* n) {
  if (n == nullptr) return false;
  nodes_.push_back(n);
  return true;
}

bool JtPath::pop() {
  if (nodes_.empty()) return false;
  nodes_.pop_back();
  return true;
}

void JtPath::reverse() { std::reverse(nodes_.begin(), nodes_.end()); }

int JtPath::findNode(const JtNode* n) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i] == n) return static_cast<int>(i);
  }
  return -1;
}

uint64_t JtPath::getPathBitVec() const {
  struct Field {
    int value, width;
  };
  std::vector<Field> fields;
  for (std::size_t i = nodes_.size(); i-- > 1;) {
    const JtNode* c = nodes_[i];
    const int k = c->numParents();
    if (k <= 1) continue;
    int idx = 0;
    for (int p = 0; p < k; ++p) {
      if (c->parent(p) == nodes_[i - 1]) {
        idx = p;
        break;
      }
    }
    fields.push_back({idx, fieldWidth(k)});
  }
  while (!fields.empty() && fields.back().value == 0) fields.pop_back();
  uint64_t v = 0;
  int shift = 0;
  for (const Field& f : fields) {
    if (shift + f.width > 63) break;
    v |= uint64_t(f.value) << shift;
    shift += f.width;
  }
  return v | (uint64_t(1) << shift);
}

bool JtPath::accumulateTransforms(JtSquareMatrix<float, 4>& m, int from, int to) const {
  return accumulate(nodes_, m, from, to);
}

bool JtPath::accumulateTransforms(JtSquareMatrix<double, 4>& m, int from, int to) const {
  return accumulate(nodes_, m, from, to);
}
