#include <windows.h>

#include "base/host_name.h"
#include "base/windows_text.h"

namespace os {

std::string host_name() {
  // The DNS name, as gethostname gives it elsewhere; the NetBIOS name is upper case and cut.
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return windows_text::from_wide(name);
}

}  // namespace os
