/*
 * Starts a desktop run. It creates the SDL backend and routes termination signals to the
 * application through the main queue. It then runs the backend's loop with the delegate and prints
 * any failure as one stderr line, prefixed with the program's file name.
 */
#include "kit/platform/ApplicationMain.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/TerminationSignals.h"
#include "kit/io/Translation.h"
#include "kit/platform/SdlBackend.h"
#include "kit/ui/Application.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace kit {

int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate) {
    return applicationMain(argc, argv, std::move(delegate), SdlBackend::Options{});
}

int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate,
                    const SdlBackend::Options& options) {
    // The prefix is the last part of argv[0], so /usr/bin/photos gives photos; it is "app" when
    // argv is empty or null.
    const std::string program =
        argc > 0 && argv && argv[0] ? std::filesystem::path(argv[0]).filename().string() : "app";
    auto backend = SdlBackend::create(options);
    if (!backend) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), backend.error().message.c_str());
        return 1;
    }
    if (const std::string& notice = backend.value()->notice(); !notice.empty())
        std::fprintf(stderr, "%s: %s\n", program.c_str(), notice.c_str());
    // SIGTERM and SIGINT ask to quit as closing the window does; a second one ends the program.
    installTerminationHandlers();
    setTerminationRequestHandler([](int) {
        DispatchQueue::main().async([] { Application::shared().requestTermination(); });
    });
    const int status = backend.value()->run(std::move(delegate));
    // Cleared after the loop returns, so a later signal no longer posts work to an application
    // whose loop has ended.
    setTerminationRequestHandler({});
    if (status != 0)
        std::fprintf(stderr, "%s: %s\n", program.c_str(),
                     tr("the application did not finish launching"));
    return status;
}

} // namespace kit
