/*
 * Turns argv into either a Request or a UsageError, and holds the help texts. parseCommandLine
 * first requires argv[1] to be one of the four subcommand names. It turns any -h or --help given
 * to another subcommand into a help request without parsing further. Otherwise it removes the
 * subcommand and hands the rest to one QCommandLineParser that knows every option of every
 * subcommand. It then rejects leftover words, options the subcommand does not take, repeats of
 * single-value options, and values of the wrong form or range, and only then fills the Request.
 * helpText both serves `orvex help` and checks its topic, so an unknown topic becomes a usage
 * error instead of empty output.
 */
#include "cli/cli_request.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>

namespace orvex::cli {
namespace {

// These names are compared with argv[1] exactly, so case matters: "List" is not a subcommand.
const QString kList = QStringLiteral("list");
const QString kPhoto = QStringLiteral("photo");
const QString kVideo = QStringLiteral("video");
const QString kHelp = QStringLiteral("help");

const char kGeneralHelp[] =
    "Usage: orvex [Qt options]\n"
    "       orvex list [--json] [--no-probe]\n"
    "       orvex photo [--camera SELECTOR] [--countdown SECONDS] [--output FILE|-]\n"
    "                   [--controls NAME=VALUE,...]\n"
    "       orvex video --duration SECONDS [--camera SELECTOR] [--output FILE]\n"
    "                   [--no-reencode] [--controls NAME=VALUE,...]\n"
    "       orvex help [list|photo|video]\n"
    "Pivora: the live picture of a USB camera, photos, videos and their album.\n"
    "Without a subcommand the window opens; the subcommands need no display.\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this text and exit\n"
    "  -v, --version   show the version and exit\n"
    "\n"
    "Exit status of the subcommands:\n"
    "  0 done, 1 the capture failed, 2 usage error, 3 no such camera, 4 the camera is in use\n"
    "\n"
    "Environment:\n"
    "  ORVEX_SIMULATION=<fixture.json>   simulated USB devices and cameras (see scripts/demo)\n"
    "  ORVEX_CAPTURE=gstreamer|simulated which capture service runs (default: simulated with\n"
    "                                    a fixture, else GStreamer)\n"
    "\n"
    "Photos and videos are kept in the Pivora folder of your Pictures folder.\n";

const char kListHelp[] =
    "Usage: orvex list [--json] [--no-probe]\n"
    "Lists every camera: its index, name, USB identity (vendor:product, serial number or\n"
    "port), device node, the formats it offers, and whether it is in use. Each camera is\n"
    "opened briefly to learn whether it is free and which controls it has.\n"
    "\n"
    "Options:\n"
    "  --json   one JSON document: an array of objects with the keys index, name, vendor,\n"
    "           product, serial, port, device, formats, controls and busy\n"
    "  --no-probe   do not open the cameras: fast, but without the in-use state and the\n"
    "               controls (busy is false, controls empty)\n";

// This is not a topic of its own: helpText puts it in place of the %1 in kPhotoHelp and
// kVideoHelp, so both texts show the same --camera and --controls lines.
const char kSelectorHelp[] =
    "  --camera SELECTOR          the camera: an index from `orvex list`, a serial number,\n"
    "                             vendor:product (hex), a device node, or a part of the\n"
    "                             name (any case). Default: the camera the window shows\n"
    "                             first\n"
    "  --controls NAME=VALUE,...  camera controls for this capture only, named as\n"
    "                             `orvex list --json` names them; a value is a number,\n"
    "                             on/off for a switch, or a menu entry's text\n";

const char kPhotoHelp[] =
    "Usage: orvex photo [--camera SELECTOR] [--countdown SECONDS] [--output FILE|-]\n"
    "                   [--controls NAME=VALUE,...]\n"
    "Takes one photo as the window takes it (PNG, the same size) and prints the path of\n"
    "the file it wrote.\n"
    "\n"
    "Options:\n"
    "%1"
    "  --countdown SECONDS        wait this long first (0 to 3600)\n"
    "  --output FILE              write here instead of the album (an existing file is\n"
    "                             never replaced; a name ending in .jpg or .jpeg gets a\n"
    "                             JPEG); - writes the PNG to standard output\n";

const char kVideoHelp[] =
    "Usage: orvex video --duration SECONDS [--camera SELECTOR] [--output FILE]\n"
    "                   [--no-reencode] [--controls NAME=VALUE,...]\n"
    "Records a video of that length (Ctrl+C or SIGTERM ends it early and keeps what was\n"
    "recorded), re-encodes it as the window does (Ctrl+C then keeps it as recorded), and\n"
    "prints the path of the file. Sound and quality are the window's settings (Record\n"
    "sound, Recording quality).\n"
    "\n"
    "Options:\n"
    "  --duration SECONDS         how long to record (above 0, at most 900)\n"
    "%1"
    "  --output FILE              write here instead of the album (an existing file is\n"
    "                             never replaced)\n"
    "  --no-reencode              keep the recording as the camera recorded it\n";

// Builds an option with one long name that takes a value. The description stays empty because
// users see the text constants above, not QCommandLineParser's generated help.
QCommandLineOption valueOption(const QString& name, const QString& valueName) {
  return QCommandLineOption(QStringList{name}, QString(), valueName);
}

// "a=1,b=on" -> [(a, 1), (b, on)]; a malformed item is an error.
std::optional<QList<QPair<QString, QString>>> parseControls(const QStringList& values,
                                                            QString& error) {
  // Each --controls value may hold several comma-separated items, and the option may be repeated.
  // Pairs keep command-line order and duplicates are kept: `--controls a=1,b=on --controls a=2`
  // yields (a,1), (b,on), (a,2).
  QList<QPair<QString, QString>> pairs;
  for (const QString& value : values) {
    for (const QString& item : value.split(u',')) {
      // Splits at the first '=', so "a=b=c" names a with the value "b=c". An item without '=', or
      // with either side blank after trimming, is an error: "a=", "=1", and the empty item left by
      // a trailing comma all fail.
      const qsizetype equals = item.indexOf(u'=');
      const QString name = equals < 0 ? QString() : item.left(equals).trimmed();
      const QString setting = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
      if (name.isEmpty() || setting.isEmpty()) {
        error = QStringLiteral("--controls wants NAME=VALUE items, got \"%1\"").arg(item);
        return std::nullopt;
      }
      pairs.append({name, setting});
    }
  }
  return pairs;
}

}  // namespace

// Options in argv[1], such as -h or --version, are not subcommands.
bool isSubcommand(const QString& argument) {
  return argument == kList || argument == kPhoto || argument == kVideo || argument == kHelp;
}

std::variant<Request, UsageError> parseCommandLine(const QStringList& arguments) {
  // argv[0] is the program, so at least two entries are needed; ["orvex"] and ["orvex", "--json"]
  // both fail here.
  if (arguments.size() < 2 || !isSubcommand(arguments.at(1))) {
    return UsageError{QStringLiteral("a subcommand is needed: list, photo, video or help")};
  }
  Request request;
  const QString name = arguments.at(1);
  // `orvex photo --help` is `orvex help photo`.
  if (name != kHelp &&
      (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")))) {
    // This check runs before parsing, so `orvex video --help --bogus` still yields help. The
    // request keeps its default help subcommand, with the topic set.
    request.helpTopic = name;
    return request;
  }
  QCommandLineParser parser;
  // With ParseAsLongOptions, -json reads as --json rather than as the letters -j -s -o -n.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Options that come after a stray word are still read as options, so `orvex list foo --json`
  // parses and then fails on "foo" below.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption camera = valueOption(QStringLiteral("camera"), QStringLiteral("SEL"));
  const QCommandLineOption countdown =
      valueOption(QStringLiteral("countdown"), QStringLiteral("SECONDS"));
  const QCommandLineOption output = valueOption(QStringLiteral("output"), QStringLiteral("FILE"));
  const QCommandLineOption duration =
      valueOption(QStringLiteral("duration"), QStringLiteral("SECONDS"));
  const QCommandLineOption noReencode(QStringLiteral("no-reencode"));
  const QCommandLineOption noProbe(QStringLiteral("no-probe"));
  const QCommandLineOption controls =
      valueOption(QStringLiteral("controls"), QStringLiteral("NAME=VALUE"));
  // Every option is known to the parser, so that one of another subcommand
  // gets its own message below rather than "unknown option".
  parser.addOptions({json, noProbe, camera, countdown, output, duration, noReencode, controls});
  // Stays empty for help; that is harmless because help returns before the allowed-options loop
  // ever reads it.
  QList<QCommandLineOption> allowed;
  if (name == kList) {
    request.subcommand = Subcommand::list;
    allowed = {json, noProbe};
  } else if (name == kPhoto) {
    request.subcommand = Subcommand::photo;
    allowed = {camera, countdown, output, controls};
  } else if (name == kVideo) {
    request.subcommand = Subcommand::video;
    allowed = {camera, duration, output, noReencode, controls};
  } else {
    request.subcommand = Subcommand::help;
  }
  // The subcommand itself is the first positional argument.
  QStringList rest = arguments;
  // argv[0] stays first, because QCommandLineParser::parse treats the first entry as the program
  // name.
  rest.removeAt(1);
  // This fails on an option that no subcommand knows, or on a value option given no value, and
  // reports the parser's own message.
  if (!parser.parse(rest)) return UsageError{parser.errorText()};
  const QStringList positional = parser.positionalArguments();
  if (request.subcommand == Subcommand::help) {
    if (positional.size() > 1) return UsageError{QStringLiteral("help takes one subcommand")};
    // value(0) is empty when no topic is given, and an empty topic selects the general help.
    request.helpTopic = positional.value(0);
    // helpText doubles as the topic check, since it is empty only for unknown topics. Options
    // given with help are never checked, so `orvex help --json` simply shows the general help.
    if (!request.helpTopic.isEmpty() && helpText(request.helpTopic).isEmpty()) {
      return UsageError{QStringLiteral("no help on \"%1\"").arg(request.helpTopic)};
    }
    return request;
  }
  if (!positional.isEmpty()) {
    return UsageError{QStringLiteral("unexpected argument \"%1\"").arg(positional.first())};
  }
  // optionNames lists each name as typed, once per occurrence. For example, `orvex list --camera
  // 1` gives "camera", which only photo and video allow, so the result is "list takes no
  // --camera".
  for (const QString& given : parser.optionNames()) {
    const bool known = std::any_of(allowed.cbegin(), allowed.cend(), [&](const auto& option) {
      return option.names().contains(given);
    });
    if (!known) return UsageError{QStringLiteral("%1 takes no --%2").arg(name, given)};
  }
  // An option given twice is a mistake in a script: say so rather than pick one.
  for (const QCommandLineOption& option : {camera, countdown, output, duration}) {
    // Only the single-value options are checked here. --controls may repeat and its values are all
    // kept, and a repeated flag such as --json does no harm.
    if (parser.values(option).size() > 1) {
      return UsageError{QStringLiteral("--%1 is given more than once").arg(option.names().first())};
    }
  }
  request.json = parser.isSet(json);
  request.probe = !parser.isSet(noProbe);
  // value() returns the last value given, or an empty string when the option is unset; an empty
  // camera means the default camera.
  request.camera = parser.value(camera);
  // A selector made only of spaces is rejected, but a selector that passes is kept untrimmed.
  if (parser.isSet(camera) && request.camera.trimmed().isEmpty()) {
    return UsageError{QStringLiteral("--camera needs a selector")};
  }
  request.output = parser.value(output);
  // Unlike --camera, a file name made only of spaces passes this check.
  if (parser.isSet(output) && request.output.isEmpty()) {
    return UsageError{QStringLiteral("--output needs a file name")};
  }
  // Only a photo can go to standard output. For video "-" is refused here; for photo it stays as
  // the marker that runPhoto looks for.
  if (request.subcommand == Subcommand::video && request.output == QStringLiteral("-")) {
    return UsageError{QStringLiteral("a video cannot be written to standard output")};
  }
  if (parser.isSet(countdown)) {
    bool ok = false;
    // toInt rejects fractions, so "2.5" fails, while "0" means no wait. Only photo allows
    // --countdown, so no other subcommand reaches this with a value.
    request.countdown_s = parser.value(countdown).toInt(&ok);
    if (!ok || request.countdown_s < 0 || request.countdown_s > kMaxCountdown_s) {
      return UsageError{QStringLiteral("--countdown wants whole seconds from 0 to %1, got \"%2\"")
                            .arg(kMaxCountdown_s)
                            .arg(parser.value(countdown))};
    }
  }
  if (request.subcommand == Subcommand::video) {
    if (!parser.isSet(duration)) return UsageError{QStringLiteral("video needs --duration")};
    bool ok = false;
    request.duration_s = parser.value(duration).toDouble(&ok);
    if (!ok || !std::isfinite(request.duration_s) || request.duration_s <= 0 ||
        request.duration_s > kMaxDuration_s) {
      return UsageError{QStringLiteral("--duration wants seconds above 0, at most %1, got \"%2\"")
                            .arg(kMaxDuration_s)
                            .arg(parser.value(duration))};
    }
    // Set only for video; the other subcommands keep the default of true.
    request.reencode = !parser.isSet(noReencode);
  }
  QString error;
  // values() of an unset option is empty, so without --controls the request gets an empty control
  // list.
  const auto pairs = parseControls(parser.values(controls), error);
  if (!pairs) return UsageError{error};
  request.controls = *pairs;
  return request;
}

// Topics are matched exactly, and the photo and video texts get the shared selector lines in their
// %1.
QString helpText(const QString& topic) {
  if (topic.isEmpty()) return QString::fromUtf8(kGeneralHelp);
  if (topic == kList) return QString::fromUtf8(kListHelp);
  if (topic == kPhoto) return QString::fromUtf8(kPhotoHelp).arg(QString::fromUtf8(kSelectorHelp));
  if (topic == kVideo) return QString::fromUtf8(kVideoHelp).arg(QString::fromUtf8(kSelectorHelp));
  return QString();
}

}  // namespace orvex::cli
