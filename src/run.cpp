#include "run.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cli.hpp"
#include "entry.hpp"
#include "interrupt.hpp"
#include "logger.hpp"
#include "runtime/runtime.hpp"
#include "term/caps.hpp"

namespace larkfetch {

namespace asio = boost::asio;

asio::awaitable<Result<void>> async_main_body(Runtime& runtime) {
    (void)runtime;
    const Cli cli = parse_cli();
    const VerboseLogger logger{cli.verbose ? LogSink::Stderr : LogSink::Disabled, nullptr};
    (void)logger;

    // The Ctrl+C handler is installed here, once the client exists; an interrupt before this
    // point ends the process the default way.
    const InterruptState interrupt = interrupt_state();
    const TerminalCaps caps = stdout_capabilities();
    (void)interrupt;
    (void)caps;
    co_return Result<void>{};
}

int run_async_main(Runtime& runtime) {
    asio::io_context main_context;
    std::optional<Result<void>> outcome;
    std::exception_ptr failure;
    asio::co_spawn(main_context, async_main_body(runtime),
                   [&](std::exception_ptr e, Result<void> r) {
                       if (e)
                           failure = e;
                       else
                           outcome.emplace(std::move(r));
                   });
    main_context.run();
    // An exception on the main path is an invariant violation: let it end the process.
    if (failure)
        std::rethrow_exception(failure);
    return finish_run(*outcome);
}

}  // namespace larkfetch
