#pragma once

#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/TempDir.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"
#include "ui-library/SettingsStore.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace uitest {

// Sets environment variables for the life of the object, then puts the old values back.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

  private:
    void remember(const std::string& name) {
        if (m_saved.count(name))
            return;
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A private home: HOME and XDG_CONFIG_HOME point into a temporary folder, the shared settings
// are read afresh from there and the save folder has no override. Everything is put back after.
class PrivateHome {
  public:
    PrivateHome() {
        std::filesystem::create_directories(home());
        m_environment.set("HOME", home().string());
        m_environment.set("XDG_CONFIG_HOME", config().string());
        uilib::SettingsStore::reloadShared();
        uilib::Config::shared().setSaveFolderOverride(std::nullopt);
    }
    ~PrivateHome() {
        uilib::Config::shared().setSaveFolderOverride(std::nullopt);
        m_environment.set("XDG_CONFIG_HOME", (m_dir / "gone").string());
        uilib::SettingsStore::reloadShared();
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    [[nodiscard]] std::filesystem::path home() const { return m_dir / "home"; }
    [[nodiscard]] std::filesystem::path config() const { return m_dir / "config"; }
    [[nodiscard]] std::filesystem::path settingsFile() const {
        return config() / "prisel" / "settings.json";
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir.path(); }
    ScopedEnvironment& environment() { return m_environment; }

  private:
    testsupport::TempDir m_dir;
    ScopedEnvironment m_environment;
};

// A visible key window on the off-screen backend with `root` as its root controller. The HUD
// is taken down before and after, since it is shared by every test.
struct Stage {
    kit::OffscreenBackend backend;
    std::shared_ptr<kit::Window> window = kit::Window::create({0, 0, 390, 844});
    std::shared_ptr<kit::ViewController> root;

    explicit Stage(
        std::shared_ptr<kit::ViewController> controller = std::make_shared<kit::ViewController>())
        : root(std::move(controller)) {
        uilib::HUD::dismiss();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        backend.settle();
    }
    ~Stage() {
        uilib::HUD::dismiss();
        backend.settle();
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Drains the main queue until `done` holds (work from the global queue included).
    bool waitFor(const std::function<bool()>& done) {
        const bool held = kit::DispatchQueue::main().runUntil([&] {
            backend.settle();
            return done();
        });
        backend.settle();
        return held;
    }
};

} // namespace uitest
