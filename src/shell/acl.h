#pragma once
// The capability grant: which shell-service calls ("plugin:<service>|<command>") the page may make.
// The program's own commands are outside it and always admitted. The grant is fixed at build time.
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view kMainWindowLabel = "main";

// Every granted identifier, in the grant's order.
const std::vector<std::string>& granted_commands();

// Whether a call of `command` from the window labelled `window_label` reaches its handler.
bool acl_admits(std::string_view command, std::string_view window_label);

// "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view command);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*" ("*" is any rest of the text).
bool opener_scope_admits(std::string_view url);

}  // namespace kelvane
