#pragma once
#include <windows.h>

#include <string>

namespace zorbel::win {

// The system's own short text for an error ("Access is denied"), without the closing full stop,
// so that it reads well inside a sentence; "error 1234" when the system has none.
std::string system_error_text(DWORD error);
// The same for a COM result.
std::string hresult_text(HRESULT hr);

}  // namespace zorbel::win
