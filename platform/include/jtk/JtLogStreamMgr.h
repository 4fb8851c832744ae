// The toolkit's log stream. Null (nothing is written) until a host installs one.
#pragma once

#include <ostream>

namespace Jt {
class LogStreamMgr {
public:
  static std::ostream* s_pOStream;
};
}  // namespace Jt
