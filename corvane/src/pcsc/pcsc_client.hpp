#pragma once

#include <winscard.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/pkcs11_library.hpp"

// The few PC/SC calls the reader watcher makes, bound from the client library at run time, and a
// context that is released when it goes.
namespace corvane::pcsc {

class Client {
  public:
    static std::expected<Client, std::string> load(const std::filesystem::path& library);

    // A user-scope context, or the PC/SC code why none.
    class Context {
      public:
        Context(const Client& client, SCARDCONTEXT handle) : client_(&client), handle_(handle) {}
        Context(Context&& other) noexcept;
        Context& operator=(Context&&) = delete;
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        ~Context();
        [[nodiscard]] SCARDCONTEXT handle() const { return handle_; }

      private:
        const Client* client_;
        SCARDCONTEXT handle_;
    };
    [[nodiscard]] std::expected<Context, LONG> establish() const;

    // The names of the readers there are now; empty when there are none.
    [[nodiscard]] std::expected<std::vector<std::string>, LONG> readers(const Context& context) const;
    // Each reader with its state now: whether it holds a card and, in the high word, how many
    // times a card came or went (pcsc-lite counts them). None when the service cannot be asked.
    struct ReaderMark {
        std::string name;
        DWORD state = 0;
        friend bool operator==(const ReaderMark&, const ReaderMark&) = default;
    };
    [[nodiscard]] std::optional<std::vector<ReaderMark>> reader_marks() const;

    // SCardGetStatusChange over `states`.
    LONG wait_for_change(const Context& context, std::chrono::milliseconds timeout,
                         std::vector<SCARD_READERSTATE>& states) const;

  private:
    using Establish = decltype(&SCardEstablishContext);
    using Release = decltype(&SCardReleaseContext);
    using ListReaders = decltype(&SCardListReaders);
    using GetStatusChange = decltype(&SCardGetStatusChange);

    Client(pkcs11::SharedLibrary library, Establish establish_context, Release release_context,
           ListReaders list_readers, GetStatusChange get_status_change)
        : library_(std::move(library)),
          establish_(establish_context),
          release_(release_context),
          list_(list_readers),
          status_(get_status_change) {}

    pkcs11::SharedLibrary library_;
    Establish establish_;
    Release release_;
    ListReaders list_;
    GetStatusChange status_;
};

}  // namespace corvane::pcsc
