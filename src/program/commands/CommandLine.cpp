/*
 * Turns the arguments of either program into a TCommandLine, driven by one table, kOptions, whose
 * rows carry an option's name, help, the programs that take it and a function that stores its
 * value. ReadCommandLine fills in the defaults, has ParseCommandLine overwrite them argument by
 * argument, then answers --help and --version itself. Usage walks the same table, so parser and
 * help text agree on what a program takes. Commands that replace the service exclude one another
 * through CommandGiven, which each of their Apply functions asks before storing anything.
 */
#include "CommandLine.h"

#include <algorithm>
#include <iostream>

#include "core/Text.h"
#include "program/SharedFiles.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// Which programs take an option.
enum TTakenBy { kServer = 1, kConsole = 2, kBoth = kServer | kConsole };

struct TOption {
  const char* Name;
  const char* ValueName;  // null: a switch without a value
  // Usage prints this unwrapped after the padded option, so it must hold no line break of its own.
  const char* Help;
  // Bits of TTakenBy, tested with & against Bit(kind): kBoth is 3 and so matches the server (1)
  // and the console (2).
  int TakenBy;
  // Stores the value; false when the value is not acceptable.
  bool (*Apply)(TCommandLine& line, const std::string& value);
};

// The range is checked before the cast to int. "0" and "65536" are refused, and Port then keeps
// what it had; a repeated --port overwrites the earlier one.
bool ApplyPort(TCommandLine& line, const std::string& value) {
  const auto port = ParseInteger(value);
  if (!port || *port < 1 || *port > 65535) return false;
  line.Options.Port = static_cast<int>(*port);
  return true;
}

// Whether one of the commands that run instead of the service is given
// already (they run one at a time).
bool CommandGiven(const TCommandLine& l) {
  // A new command that runs instead of the service must be added here, or it could be combined
  // with the others. The poll fields count as given when nonzero, which works because
  // ApplyPollCommand stores no number below 1. --demo, --help and --version are not commands in
  // this sense.
  return l.Maintenance != TMaintenanceCommand::None || l.ExportPoll || l.Check || l.Migrate ||
         l.Admin != TAdminCommand::None || l.VerifyLogPoll || l.ExportLogPoll;
}

// A command on one poll: its number, when no other command is given.
bool ApplyPollCommand(TCommandLine& line, const std::string& value, int32_t TCommandLine::*poll) {
  // `poll` is a pointer to the member to fill, so --export, --verify-log and --export-log share
  // this check. 0 must stay refused, being the fields' mark for "not given"; the upper bound keeps
  // the cast to int32_t exact.
  const auto id = ParseInteger(value);
  if (!id || *id < 1 || *id > INT32_MAX || CommandGiven(line)) return false;
  line.*poll = static_cast<int32_t>(*id);
  return true;
}

// List comes with an empty name and is let through; Add and Remove need one that is more than
// blanks. The name is stored trimmed, so " anna " becomes "anna".
bool ApplyAdmin(TCommandLine& line, TAdminCommand command, const std::string& name) {
  if (CommandGiven(line) || (command != TAdminCommand::List && Trim(name).empty())) return false;
  line.Admin = command;
  line.AdminName = Trim(name);
  return true;
}

// `file` is empty for --compact. MaintenanceOnly goes into the start-up options as well, so that
// the program's start can tell such a run from a serving one.
bool ApplyMaintenance(TCommandLine& line, TMaintenanceCommand command, const std::string& file) {
  if (CommandGiven(line)) return false;
  line.Maintenance = command;
  line.MaintenanceFile = file;
  line.Options.MaintenanceOnly = true;
  return true;
}

// Rows appear in the usage text in this order. The lambdas capture nothing, which lets them
// convert to the plain function pointer Apply; "(x = v, true)" stores the value and accepts it in
// one expression.
const TOption kOptions[] = {
    {"--home", "DIR",
     "the program folder (default: the executable's folder; for an installed program "
     "~/.local/share/quorin)",
     kBoth, [](TCommandLine& l, const std::string& v) { return (l.Options.Home = v, true); }},
    {"--port", "N", "listen on port N (1-65535) instead of the configured port", kBoth, ApplyPort},
    {"--passphrase-file", "FILE",
     "read the database pass phrase from FILE (else from QUORIN_DB_PASSPHRASE)", kBoth,
     [](TCommandLine& l, const std::string& v) { return (l.Options.PassphraseFile = v, true); }},
    {"--assets", "DIR", "copy the shipped web files from DIR into Web/ where missing", kBoth,
     [](TCommandLine& l, const std::string& v) { return (l.Options.Assets = v, true); }},
    {"--demo", nullptr,
     "add the demo polls when the vote database has no poll; listen on 127.0.0.1 unless "
     "Config.ini sets ListenAddress",
     kServer,
     [](TCommandLine& l, const std::string&) {
       // Only a default is shifted here: an address set in the configuration still wins, as the
       // help text says.
       l.Options.LoopbackUnlessConfigured = true;
       return (l.Demo = true, true);
     }},
    {"--backup", "FILE",
     "write a checked, keyed snapshot of the vote database to FILE, then exit; may run while "
     "a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyMaintenance(l, TMaintenanceCommand::Backup, v);
     }},
    {"--restore", "FILE",
     "replace the vote database by FILE (the old one kept as Database/Quorin.bak), then exit",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyMaintenance(l, TMaintenanceCommand::Restore, v);
     }},
    {"--backup-site", "FILE",
     "write an archive of the whole site (both databases, Config.ini, Web/) to FILE, then "
     "exit; may run while a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyMaintenance(l, TMaintenanceCommand::BackupSite, v);
     }},
    {"--restore-site", "FILE",
     "restore the site from the archive FILE (checked first; what it replaces is kept in "
     "Previous_yyyyMMdd_HHmmss/), then exit",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyMaintenance(l, TMaintenanceCommand::RestoreSite, v);
     }},
    {"--compact", nullptr, "compact the vote database, then exit", kServer,
     [](TCommandLine& l, const std::string&) {
       return ApplyMaintenance(l, TMaintenanceCommand::Compact, "");
     }},
    {"--export", "POLL_ID [FILE]",
     "write poll POLL_ID's result with its votes as CSV to FILE (else to standard output), "
     "then exit; may run while a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       // `v` is POLL_ID alone, although ValueName names a FILE too: ParseCommandLine picks up the
       // file after this returns true. --export-log works the same way.
       return ApplyPollCommand(l, v, &TCommandLine::ExportPoll);
     }},
    {"--verify-log", "POLL_ID",
     "recompute poll POLL_ID's ballot log from the database, check every signed head, the "
     "witness file and the vote rows against it, print what disagrees, then exit (1: it does "
     "not check); may run while a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyPollCommand(l, v, &TCommandLine::VerifyLogPoll);
     }},
    {"--export-log", "POLL_ID FILE",
     "write poll POLL_ID's ballot log (entries, signed heads, public key) as JSON to FILE for "
     "outside verifiers, then exit; may run while a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) {
       return ApplyPollCommand(l, v, &TCommandLine::ExportLogPoll);
     }},
    {"--migrate-to-postgresql", nullptr,
     "copy the vote database file into the empty PostgreSQL database Config.ini's DatabaseUrl "
     "names, then exit (the server stopped)",
     kServer,
     [](TCommandLine& l, const std::string&) {
       // Asked before Migrate is set, since CommandGiven looks at Migrate itself and would
       // otherwise refuse the option's first use.
       if (CommandGiven(l)) return false;
       l.Migrate = true;
       return true;
     }},
    {"--check", nullptr,
     "check the program folder (configuration, pass phrase, both databases, port) without "
     "serving or changing it; exit 0 when a server would start",
     kServer,
     [](TCommandLine& l, const std::string&) {
       if (CommandGiven(l)) return false;
       return (l.Check = true, true);
     }},
    {"--add-admin", "NAME",
     "add an administrator of the browser administration (or give one a new password), the "
     "password read from standard input, then exit; may run while a server uses the folder",
     kServer,
     [](TCommandLine& l, const std::string& v) { return ApplyAdmin(l, TAdminCommand::Add, v); }},
    {"--remove-admin", "NAME", "remove that administrator, then exit", kServer,
     [](TCommandLine& l, const std::string& v) { return ApplyAdmin(l, TAdminCommand::Remove, v); }},
    {"--list-admins", nullptr, "list the administrators, then exit", kServer,
     [](TCommandLine& l, const std::string&) { return ApplyAdmin(l, TAdminCommand::List, ""); }},
    {"--screenshot", "FILE",
     "save a picture of the main window (or of the window --window opened) once it shows, "
     "then close",
     kConsole, [](TCommandLine& l, const std::string& v) { return (l.Screenshot = v, true); }},
    {"--window", "NAME",
     "once the main window shows: Home=P (show poll P's targets in the gallery), SetPoll (the "
     "editor of a new poll), SetPoll=P (of poll P) or SetTarget=P (of poll P's first target)",
     kConsole, [](TCommandLine& l, const std::string& v) { return (l.Window = v, true); }},
    {"--help", nullptr, "print this text and exit", kBoth,
     [](TCommandLine& l, const std::string&) { return (l.Help = true, true); }},
    {"--version", nullptr, "print the version and exit", kBoth,
     [](TCommandLine& l, const std::string&) { return (l.Version = true, true); }},
};

int Bit(TProgramKind kind) {
  return kind == TProgramKind::Server ? kServer : kConsole;
}

const char* ProgramName(TProgramKind kind) {
  return kind == TProgramKind::Server ? "quorind" : "quorin";
}

// Null for an unknown name and for an option only the other program takes, so `quorin --backup` is
// reported as unknown. Names match whole: "--port=80" finds nothing, the value has to be the next
// argument.
const TOption* FindOption(TProgramKind kind, const std::string& name) {
  for (const TOption& o : kOptions)
    if (name == o.Name && (o.TakenBy & Bit(kind))) return &o;
  return nullptr;
}

std::string Synopsis(const TOption& o) {
  return o.ValueName ? std::string(o.Name) + " " + o.ValueName : std::string(o.Name);
}

}  // namespace

// The executable's path comes from the /proc/self/exe link; when that can't be resolved, the
// current folder becomes the home. These values are only a start: ParseCommandLine replaces Home
// and Assets when --home or --assets is given.
TCommandLine DefaultCommandLine(TProgramKind kind) {
  TCommandLine line;
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  const TSharedFiles shared = SharedFiles();
  line.Options.Home = ec ? fs::current_path() : DefaultHome(exe, shared);
  line.Options.Assets = shared.Web;
  line.Options.StartService = kind == TProgramKind::Server;
  line.Options.ScheduledBackups = true;
  line.Options.Thumbnails = true;
  line.Options.LogBaseName = ProgramName(kind);
  return line;
}

// Applies options from left to right. On an error it stops there, and `line` keeps what the
// earlier options stored.
bool ParseCommandLine(TProgramKind kind, const std::vector<std::string>& args, TCommandLine& line,
                      std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    // A reference to the element, not to position i: it still names the option after ++i has moved
    // on to the value.
    const std::string& name = args[i];
    const TOption* option = FindOption(kind, name);
    if (!option) {
      error = "unknown option '" + name + "'";
      return false;
    }
    std::string value;
    if (option->ValueName) {
      if (i + 1 >= args.size()) {
        error = "option '" + name + "' needs a value (" + option->ValueName + ")";
        return false;
      }
      // Taken whatever it looks like: in "--home --demo" the folder is "--demo" and no demo is
      // asked for.
      value = args[++i];
    }
    if (!option->Apply(line, value)) {
      error = "invalid value '" + value + "' for option '" + name + "'";
      return false;
    }
    // The export's file is optional: the next argument unless it is an option.
    if (name == "--export" && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
      line.ExportFile = args[++i];
    // The log's export needs its file.
    if (name == "--export-log") {
      // Unlike --export's optional file, this one is required and may begin with "--". For
      // "--export-log 7 log.json", Apply has stored 7, i stands on "7", and "log.json" is taken
      // here.
      if (i + 1 >= args.size()) {
        error = "option '--export-log' needs a FILE after POLL_ID";
        return false;
      }
      line.ExportLogFile = args[++i];
    }
  }
  return true;
}

std::string Usage(TProgramKind kind) {
  std::string synopsis = std::string("usage: ") + ProgramName(kind);
  std::string lines;
  for (const TOption& o : kOptions) {
    if (!(o.TakenBy & Bit(kind))) continue;
    synopsis += " [" + Synopsis(o) + "]";
    std::string left = "  " + Synopsis(o);
    // Help starts at column 26, or two blanks after a longer option. "  --port N" (10 characters)
    // is padded to 26; "  --migrate-to-postgresql" (25) grows to 27, so its help sits one column
    // further right.
    left.resize(std::max<size_t>(left.size() + 2, 26), ' ');
    lines += left + o.Help + "\n";
  }
  return synopsis + "\n\noptions:\n" + lines;
}

std::string VersionText(TProgramKind kind) {
  return std::string(ProgramName(kind)) + " " + QUORIN_VERSION;
}

// Whatever `line` held is overwritten by the defaults. An argument error comes before --help, so
// "--help --bogus" returns 2; with both --help and --version only the usage is printed.
std::optional<int> ReadCommandLine(TProgramKind kind, int argc, char** argv, TCommandLine& line) {
  line = DefaultCommandLine(kind);
  std::string error;
  // With argc 0 there is no program name to skip, and the range is empty instead of starting past
  // its end.
  if (!ParseCommandLine(kind, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                        line, error)) {
    std::cerr << ProgramName(kind) << ": " << error << "\n" << Usage(kind);
    return 2;
  }
  if (line.Help) {
    std::cout << Usage(kind);
    return 0;
  }
  if (line.Version) {
    std::cout << VersionText(kind) << "\n";
    return 0;
  }
  return std::nullopt;
}

}  // namespace quorin
