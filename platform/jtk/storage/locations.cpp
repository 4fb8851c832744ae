#include <jtk/JtStorage.h>

JT_DEFINE_TYPE(JtStorageLocation, JtRefCounted)
JT_DEFINE_TYPE(JtFSStorageLocation, JtStorageLocation)

JtFSStorageLocation::JtFSStorageLocation(const JtString& dir, const JtString& name) {
  std::string p = dir.str();
  if (!p.empty() && p.back() != '/') p += '/';
  p += name.str();
  path_ = JtString(std::move(p));
}

JtString JtFSStorageLocation::directory() const {
  const std::string& p = path_.str();
  const std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? JtString() : JtString(p.substr(0, slash));
}

bool JtFSStorageLocation::isRelative() const { return path_.isEmpty() || path_.str()[0] != '/'; }

bool JtFSStorageLocation::isEqual(const JtStorageLocation& other) const {
  return other.isA(JtFSStorageLocation::classTypeID()) &&
         static_cast<const JtFSStorageLocation&>(other).path_ == path_;
}

unsigned JtFSStorageLocation::hash() const {
  // 32-bit FNV-1a over the path's bytes.
  uint32_t h = 2166136261u;
  for (unsigned char c : path_.str()) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

bool JtFSStorageLocation::clone(Jt::SharedPtr<JtStorageLocation>& out) const {
  out = new JtFSStorageLocation(*this);
  return true;
}
