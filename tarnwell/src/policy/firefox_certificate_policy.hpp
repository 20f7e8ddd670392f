#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Our entry in Firefox's policies.json: the bare file name of the users' local authority in
// policies.Certificates.Install. Firefox looks a bare name up in each user's
// ~/.mozilla/certificates/, where that user's agent keeps that user's own authority.
namespace tarnwell::policy {

namespace firefox_edit {
struct Unchanged {};  // the entry is there already (adding) or was never there (removing)
struct Write {
    std::string content;  // the file's new text
};
struct Delete {};  // nothing but our entry was in the file
struct Refused {
    std::string reason;  // Turkish, after the file's path: "geçerli bir JSON dosyası değil"
};
}  // namespace firefox_edit

using FirefoxEdit = std::variant<firefox_edit::Unchanged, firefox_edit::Write, firefox_edit::Delete,
                                 firefox_edit::Refused>;

// The change that puts `name` into the Install list of the file whose text is `content` (none:
// there is no file). Everything else in the file is kept, members in their order; a file that is
// not JSON, or whose policies, Certificates or Install member has another type than Firefox reads,
// is refused. A file of white space only is taken as no file.
FirefoxEdit add_certificate_install(const std::optional<std::string>& content,
                                    std::string_view name);

// The change that takes `name` out of the Install list again. Install, Certificates, policies and
// the file itself go only when our entry was the last thing in them.
FirefoxEdit remove_certificate_install(const std::optional<std::string>& content,
                                       std::string_view name);

}  // namespace tarnwell::policy
