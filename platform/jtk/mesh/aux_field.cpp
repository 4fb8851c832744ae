#include <jtk/JtAuxVertexField.h>

#include <string>
#include <vector>

#include <jtk/JtErrorState.h>
#include <jtk/JtPlatformAllocator.h>

namespace Jt {

struct AuxVertexField::Data {
  std::basic_string<char, std::char_traits<char>, PlatformAllocator<char>> id;
  int type = 0;
  int n = 0;
  PlatformVector<float> f;
  PlatformVector<int32_t> i;
  bool bound = false;
};

AuxVertexField::AuxVertexField() : d_(std::allocate_shared<Data>(PlatformAllocator<Data>())) {}

const char* AuxVertexField::identifier() const { return d_->id.c_str(); }

bool AuxVertexField::setIdentifier(const char* id) {
  if (d_->bound) JtErrorState::throwStdError("AuxVertexField", "setIdentifier", "! _bIsBound", 5);
  d_->id = id != nullptr ? id : "";
  return true;
}

int AuxVertexField::type() const { return d_->type; }

bool AuxVertexField::setType(int type) {
  if (d_->bound) JtErrorState::throwStdError("AuxVertexField", "setType", "! _bIsBound", 5);
  if (valuesPerVertex(type) == 0) return false;
  if (type != d_->type) {
    d_->type = type;
    d_->n = 0;
    d_->f.clear();
    d_->i.clear();
  }
  return true;
}

int AuxVertexField::valuesPerVertex(int type) { return type == kTypeInt4 || type == kTypeFloat4 ? 4 : 0; }

bool AuxVertexField::_allocate(int n) {
  const int per = valuesPerVertex(d_->type);
  if (n < 0 || per == 0) return false;
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(per);
  if (d_->type == kTypeFloat4) {
    d_->f.assign(count, 0.0f);
  } else {
    d_->i.assign(count, 0);
  }
  d_->n = n;
  return true;
}

int AuxVertexField::numVertices() const { return d_->n; }

float* AuxVertexField::floats() { return d_->type == kTypeFloat4 && !d_->f.empty() ? d_->f.data() : nullptr; }
const float* AuxVertexField::floats() const {
  return d_->type == kTypeFloat4 && !d_->f.empty() ? d_->f.data() : nullptr;
}
int32_t* AuxVertexField::ints() { return d_->type == kTypeInt4 && !d_->i.empty() ? d_->i.data() : nullptr; }
const int32_t* AuxVertexField::ints() const {
  return d_->type == kTypeInt4 && !d_->i.empty() ? d_->i.data() : nullptr;
}

bool AuxVertexField::isBound() const { return d_->bound; }

AuxVertexField AuxVertexField::copy() const {
  AuxVertexField c;
  *c.d_ = *d_;
  c.d_->bound = false;
  return c;
}

void AuxVertexField::setBound() { d_->bound = true; }

void AuxVertexField::compact(const std::vector<bool>& keep) {
  const int keepSize = static_cast<int>(keep.size());
  const int per = valuesPerVertex(d_->type);
  int next = 0;
  for (int v = 0; v < d_->n; ++v) {
    if (v >= keepSize || !keep[static_cast<std::size_t>(v)]) continue;
    for (int k = 0; k < per; ++k) {
      const std::size_t from = static_cast<std::size_t>(v * per + k), to = static_cast<std::size_t>(next * per + k);
      if (d_->type == kTypeFloat4) {
        d_->f[to] = d_->f[from];
      } else {
        d_->i[to] = d_->i[from];
      }
    }
    ++next;
  }
  d_->n = next;
  if (d_->type == kTypeFloat4) {
    d_->f.resize(static_cast<std::size_t>(next * per));
  } else {
    d_->i.resize(static_cast<std::size_t>(next * per));
  }
}

void AuxVertexField::permute(const std::vector<int>& newNumber) {
  const int per = valuesPerVertex(d_->type);
  const int n = static_cast<int>(newNumber.size());
  if (per == 0 || d_->n == 0) return;
  // Values for exactly the records renumbered: records past the field's get zeros,
  // values past the records go.
  auto move = [&](auto& values) {
    values.resize(static_cast<std::size_t>(n) * std::size_t(per));
    auto out = values;
    for (int v = 0; v < n; ++v) {
      const std::size_t to = static_cast<std::size_t>(newNumber[static_cast<std::size_t>(v)]) * std::size_t(per);
      for (int k = 0; k < per; ++k) out[to + std::size_t(k)] = values[static_cast<std::size_t>(v * per + k)];
    }
    values.swap(out);
  };
  if (d_->type == kTypeFloat4) {
    move(d_->f);
  } else {
    move(d_->i);
  }
  d_->n = n;
}

std::size_t AuxVertexField::memSize() const {
  return sizeof(Data) + d_->id.capacity() + d_->f.capacity() * sizeof(float) + d_->i.capacity() * sizeof(int32_t);
}

}  // namespace Jt
