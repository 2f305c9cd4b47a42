/*
 * Installs the services by running the installation's own programs in turn and reports how each
 * step went. RunInstallation makes an Installer for a single Run, which registers the automation
 * server, checks who can change the programs, opens the service manager and then works through
 * kServices. Log feeds both the report and the caller's hook; Fail also sets the flag that brings
 * the privilege text at the end. Program paths are relative, so EnterInstallation has to succeed
 * first.
 */
#include "kvsetup/installer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvplatform/service_frame.h"
#include "kvplatform/service_manager.h"
#include "kvplatform/spawn.h"

namespace kvsetup {

const char kPrivilegeText[] =
    "Unable to query the Service Manager\r\n\r\nYou have to have administrator privilege\r\n"
    "to install the Korvane services.\r\n\r\nSetup has already installed the software,\r\n"
    "check the readme file to install the services\r\nbefore running Korvane\r\n";

namespace {

namespace platform = kv::platform;

struct ServiceSteps {
  const char* heading;
  const char* service;
  const char* program;  // relative to the installation directory
  const char* removed;
  const char* started;
  // Must contain one "%s", which InstallService replaces with the error text; without it the
  // replace would throw std::out_of_range.
  const char* not_started;
};

constexpr ServiceSteps kServices[] = {
    {"\r\nInstalling Korvane Port Monitor\r\n", "KORVANE_PortMon", "bin/kv_portmon",
     "Removed the previous Korvane port monitor\r\n", "Korvane Port Monitor successfully installed\r\nand started\r\n",
     "Unable to start Korvane Port Monitor\r\n%s\r\n"},
    {"\r\nInstalling Korvane Server Manager\r\n", "KORVANE_KVSM", "bin/kv_kvsm",
     "Removed the previous Korvane Server Manager\r\n",
     "Korvane Server Manager successfully installed\r\nand started\r\n",
     "Unable to start Korvane Server Manager\r\n%s\r\n"},
};

class Installer {
 public:
  Installer(std::string directory, const InstallationHooks& hooks) : directory_(std::move(directory)), hooks_(hooks) {}

  InstallationReport Run() {
    Log("Finishing installation in '" + directory_ + "'\r\n\r\n");
    Register();
    // If this check or the opening of the service manager fails, no service is touched, but the
    // closing texts below are still written.
    if (ProgramsSafe()) {
      if (const int error = platform::OpenServiceManager(); error != 0) {
        Fail("Unable to open the Service Manager\r\n" + platform::ServiceErrorText(error) + "\r\n");
      } else {
        for (const ServiceSteps& steps : kServices) InstallService(steps);
      }
    }
    if (report_.failed) {
      // The text is in the log before the warning hook runs, so a hook that waits for the user
      // holds up only what follows it.
      Log(kPrivilegeText);
      if (hooks_.warn) hooks_.warn(kPrivilegeText);
    }
    Log("\r\nClick Close to terminate the installation process.");
    return report_;
  }

 private:
  void Log(const std::string& text) {
    report_.log += text;
    if (hooks_.logged) hooks_.logged(text);
  }

  void Fail(const std::string& text) {
    Log(text);
    report_.failed = true;
  }

  // Runs a program of the installation with its output kept; true when it exits 0.
  // On failure the output is logged.
  bool RunStep(const std::string& program, const std::vector<std::string>& args) {
    // A file in memory takes output of any ordinary length, where a pipe nobody reads until the
    // program ends could fill up and block it.
    const int output = memfd_create("svcinstall", MFD_CLOEXEC);
    int status = 0;
    const int error = platform::RunToCompletion(program, args, output, &status);
    // The exit status means something only when the program could be run; one killed by a signal
    // fails WIFEXITED and counts as failed.
    const bool done = error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
      std::string command = program;
      for (const std::string& arg : args) command += " " + arg;
      std::string text = "Unable to run " + command + "\r\n";
      if (error != 0) text += platform::ServiceErrorText(error) + "\r\n";
      text += CapturedOutput(output);
      Fail(text);
    }
    if (output >= 0) close(output);
    return done;
  }

  static std::string CapturedOutput(int fd) {
    std::string text;
    // Writing left the file offset at the end, so reading needs a rewind first.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        // Gives a lone LF its CR and leaves a pair alone: "a\nb\r\n" becomes "a\r\nb\r\n". Looking
        // back in text rather than in buffer also works when the CR was the last byte of the
        // previous read.
        if (buffer[i] == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
        text += buffer[i];
      }
    }
    return text;
  }

  void Register() {
    const std::string registrar = "bin/kvregsvr";
    RunStep(access(registrar.c_str(), X_OK) == 0 ? "./" + registrar : "kvregsvr", {"-s", "lib/libkorvaneCOM.so"});
  }

  // Services run as root run the programs of bin/: nobody but root and the installing
  // user may be able to change them.
  bool ProgramsSafe() {
    // The directory is checked as well, since whoever can write to it can replace the programs
    // whatever their own modes are.
    std::vector<std::string> paths = {"bin"};
    for (const ServiceSteps& steps : kServices) paths.push_back(steps.program);
    for (const std::string& path : paths) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;  // a missing program fails in its own step
      const bool owner_ok = st.st_uid == 0 || st.st_uid == geteuid();
      // Mode 0755 passes with a fitting owner; 0775 is refused for its group write bit.
      if (owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
      Fail("Refusing to install the services: '" + path +
           "' can be changed by users other than root and the installing user\r\n");
      return false;
    }
    return true;
  }

  void InstallService(const ServiceSteps& steps) {
    Log(steps.heading);
    const std::string program = "./" + std::string(steps.program);
    platform::InstalledService service;
    // Removal is tried only for a service that is already installed. If it fails, RunStep marks
    // the report as failed, yet the install below is still tried.
    if (platform::OpenInstalledService(steps.service, &service) == 0 && RunStep(program, {"-remove"})) {
      Log(steps.removed);
    }
    if (!RunStep(program, {"-install"})) return;
    // Looked up again, because the earlier lookup found either nothing or the service as it was
    // before the reinstall.
    if (const int error = platform::OpenInstalledService(steps.service, &service); error != 0) {
      Fail("Unable to open the service " + std::string(steps.service) + "\r\n" + platform::ServiceErrorText(error) +
           "\r\n");
      return;
    }
    if (const int error = platform::StartInstalledService(service); error != 0) {
      std::string text(steps.not_started);
      text.replace(text.find("%s"), 2, platform::ServiceErrorText(error));
      Fail(text);
      return;
    }
    Log(steps.started);
  }

  std::string directory_;
  // A reference, so the hooks must outlive the Installer; RunInstallation's argument does.
  const InstallationHooks& hooks_;
  InstallationReport report_;
};

}  // namespace

bool EnterInstallation(const std::string& directory) {
  if (directory.empty() || chdir(directory.c_str()) != 0) return false;
  // The current directory has changed by now and stays changed even when this returns false.
  const int kvs = open("bin/kvs", O_RDONLY | O_CLOEXEC);
  if (kvs < 0) return false;
  close(kvs);
  return true;
}

InstallationReport RunInstallation(const std::string& directory, const InstallationHooks& hooks) {
  return Installer(directory, hooks).Run();
}

}  // namespace kvsetup
