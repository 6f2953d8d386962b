#pragma once
// The program's URL scheme: every request is answered from the embedded
// asset table, HTML with a fresh nonce and its content security policy.
//
// Threading: main thread only.

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumivane::shell {

struct AppContext;

// Registers the scheme on `context` (secure, CORS-enabled) and serves it from
// `app`, which must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace lumivane::shell
