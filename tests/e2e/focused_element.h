#pragma once
// A page script the whole-program tests share: the element that has focus.

#include <string_view>

namespace lumivane::test {

// The element that has focus, as "role or tag: name", and " (inert)" when it
// lies in an inert layer. A tick box is named by the start of its label.
inline constexpr std::string_view kFocusedElement = R"js(
const e = document.activeElement;
if (!e || e === document.body) return 'body';
const kind = e.getAttribute('role') || (e.type === 'checkbox' ? 'checkbox' : e.tagName.toLowerCase());
const label = e.closest('label');
const name = e.getAttribute('aria-label') || (label ? label.innerText : e.innerText) || '';
return kind + ': ' + name.replace(/\s+/g, ' ').trim().slice(0, 40) + (e.closest('[inert]') ? ' (inert)' : '');
)js";

}  // namespace lumivane::test
