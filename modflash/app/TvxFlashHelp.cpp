/*
 * Prints the program's help text to the stream it is given. printUsage prints a bracketed
 * synopsis, then option descriptions in three groups (file, device and general), then the default
 * action. printExamples prints example command lines in headed groups, and printVersion prints the
 * version with the build time and the library's version text. Every option name comes from
 * tvxOptionName, so the text follows the option table. The three entry points share no state and
 * can be called in any order.
 */
#include "TvxFlashHelp.h"

#include "TvxDefaultDbFiles.h"
#include "TvxImageLib.h"
#include "TvxOptionTable.h"

#include <initializer_list>
#include <string>

namespace {

// Returns a std::string so option names can be joined with + to literals and to each other.
std::string name(int a_option) { return tvxOptionName(a_option); }

// Placeholder for the MIB address shared by the "-m", "-s", "-a" and "-x" lines of the synopsis.
const std::string TVX_MIB_ARG =
    " <db_name>-<hex_class_id>-<hex_group_id>-<_hex_row_id>-<hex_entry_id>";
// Each synopsis entry is printed after "    [", so these suffixes supply the closing bracket. The
// first marks a required file name, the second an optional one.
const std::string TVX_OUT_ARG = " <output_file_name>]";
const std::string TVX_OPT_OUT_ARG = " [<output_file_name>]";

// The "[" after the program name is closed by the " ]" line after the list. Each entry must end
// with its own "]" to match the "[" printed before it.
void printSynopsis(std::ostream &a_out, const char *a_program) {
  a_out << "Usage: " << a_program << " [" << "\n";
  const std::string lines[] = {
      name(TVX_OPT_PORT) + " <device_name>]",
      name(TVX_OPT_IMAGE) + " [<image_file_name>]]",
      name(TVX_OPT_CONFIG) + " [<config_file_name>]]",
      name(TVX_OPT_OTP) + " [<otp_file_name]]",
      name(TVX_OPT_MOTP) + " [<motp_file_name]]",
      name(TVX_OPT_BACKUP_IMAGE) + TVX_OUT_ARG,
      name(TVX_OPT_BACKUP_OTP) + TVX_OUT_ARG,
      name(TVX_OPT_BACKUP_CONFIG) + TVX_OUT_ARG,
      name(TVX_OPT_BACKUP_MOTP) + TVX_OUT_ARG,
      name(TVX_OPT_XML_OTP) + TVX_OPT_OUT_ARG,
      name(TVX_OPT_XML_CONFIG) + TVX_OPT_OUT_ARG + "]",
      name(TVX_OPT_XML_MOTP) + TVX_OPT_OUT_ARG,
      name(TVX_OPT_XML_FILE) + " [<input_binary_pdb_file_name>]]",
      name(TVX_OPT_FOLDER) + " <folder_name>]",
      " [" + name(TVX_OPT_PRINT) + " | " + name(TVX_OPT_ERASE) +
          " ] 0x<hex_start_addr>:0x<hex_len> [output_file_name]]",
      name(TVX_OPT_WRITE_FILE) + " 0x<hex_start_addr> <input_file_name>]",
      name(TVX_OPT_QUERY_MIB) + TVX_MIB_ARG + "]",
      name(TVX_OPT_SET_MIB) + TVX_MIB_ARG + " <value_hex_binary>]",
      name(TVX_OPT_ADD_MIB) + TVX_MIB_ARG + " <value_hex_binary>]",
      name(TVX_OPT_DELETE_MIB) + TVX_MIB_ARG + "]",
      name(TVX_OPT_VERBOSITY) + " <level>]",
      name(TVX_OPT_VERSION) + "]",
      name(TVX_OPT_HELP) + "]",
      name(TVX_OPT_RESET) + "]",
      name(TVX_OPT_LIST) + "]",
      name(TVX_OPT_MANAGED) + " <ap|sta:<global_control_path>]",
      name(TVX_OPT_NO_PROMPTS) + "]",
      name(TVX_OPT_FLASH_SIZE) + " <dec_size_in_KB>]",
      name(TVX_OPT_DEVICE_INFO) + "]",
      name(TVX_OPT_MOTP_CHECK) + "]",
      name(TVX_OPT_SECBIT_QUERY) + "]",
  };
  // Each entry goes on its own line, indented four spaces and opened with "[".
  for (const std::string &line : lines) a_out << "    [" << line << "\n";
  a_out << " ]" << "\n";
}

// The names line is indented four spaces and ends with ": ". Each text line follows on its own
// line, indented eight spaces.
void printOption(std::ostream &a_out, const std::string &a_names,
                 std::initializer_list<std::string> a_lines) {
  a_out << "    " << a_names << ": " << "\n";
  for (const std::string &line : a_lines) a_out << "        " << line << "\n";
}

// flashDatabaseLine("OTP", "<otp_file_name>") gives "Indicates to flash the OTP database. If a
// <otp_file_name> is not provided ". The sentence continues in TVX_DEFAULT_NAMES_LINE, printed as
// the next line.
std::string flashDatabaseLine(const char *a_database, const char *a_file) {
  return std::string("Indicates to flash the ") + a_database + " database. If a " + a_file +
         " is not provided ";
}

// The second line for each of the three flash-database options.
const std::string TVX_DEFAULT_NAMES_LINE =
    "the default build output file names and separation into header and body will be "
    "assumed.";
// TVX_MIB_HEX_LINE is used by the query and delete descriptions. The little-endian line is used by
// set and add, which also take a value.
const std::string TVX_MIB_HEX_LINE = "MIB specifiers are expected in hexadecimal format.";
const std::string TVX_MIB_LE_LINE =
    "MIB specifiers are expected in hexadecimal format, and the hex_binary value should be "
    "provided in LE (Little-Endian) format.";

// Describes the options that select what to flash, back up or print as XML, and where the input
// files are found.
void printFileOptions(std::ostream &a_out) {
  printOption(a_out, name(TVX_OPT_PORT),
              {"Specifies the Talvex device port name. If not supplied the tool will attempt ",
               "to find a matching device on the system. Note that the presence of multiple  ",
               "devices is inconclusive at to which device should be used, so will be treated ",
               "as a failure."});
  printOption(a_out, name(TVX_OPT_IMAGE), {"Specifies that the firmware be flashed."});
  printOption(a_out, name(TVX_OPT_CONFIG),
              {flashDatabaseLine("Config", "<config_file_name>"), TVX_DEFAULT_NAMES_LINE});
  printOption(a_out, name(TVX_OPT_OTP),
              {flashDatabaseLine("OTP", "<otp_file_name>"), TVX_DEFAULT_NAMES_LINE});
  printOption(a_out, name(TVX_OPT_MOTP),
              {flashDatabaseLine("MOTP", "<motp_file_name>"), TVX_DEFAULT_NAMES_LINE});
  // One line per backup option, built from the area's name, for example "Backs up the OTP database
  // into the specified backup file.".
  const std::pair<int, const char *> backups[] = {{TVX_OPT_BACKUP_IMAGE, "firmware image"},
                                                  {TVX_OPT_BACKUP_OTP, "OTP database"},
                                                  {TVX_OPT_BACKUP_CONFIG, "Config database"},
                                                  {TVX_OPT_BACKUP_MOTP, "MOTP database"}};
  for (const auto &[option, area] : backups)
    printOption(a_out, name(option),
                {std::string("Backs up the ") + area + " into the specified backup file."});
  // The XML options share one sentence that differs only in the database name.
  const std::pair<int, const char *> xmls[] = {
      {TVX_OPT_XML_OTP, "OTP"}, {TVX_OPT_XML_CONFIG, "Config"}, {TVX_OPT_XML_MOTP, "MOTP"}};
  for (const auto &[option, database] : xmls)
    printOption(a_out, name(option),
                {std::string("Outputs the on device ") + database +
                 " database as an XML document."});
  printOption(a_out, name(TVX_OPT_XML_FILE), {"Open the binary PDB file and convert it to XML."});
  // The folder's description names the four flash options by their table names.
  printOption(a_out, name(TVX_OPT_FOLDER),
              {"Specifies the input folder to be used in conjunction with " +
                   name(TVX_OPT_IMAGE) + ", " + name(TVX_OPT_OTP) + " and " +
                   name(TVX_OPT_CONFIG) + " and " + name(TVX_OPT_MOTP) + " options.",
               "Any input file names provided along with those options will be combined with "
               "this folder path."});
}

void printDeviceOptions(std::ostream &a_out) {
  // The print and erase options share one entry, shown as "<print> | <erase>".
  printOption(a_out, name(TVX_OPT_PRINT) + " | " + name(TVX_OPT_ERASE),
              {"Prints or erases a section of flash memory. An optional output file may be "
               "specified for print memory.",
               "The start address and length are entered in hexadecimal using the notation "
               "0x<hex_address>:0x<hex_len>"});
  // The write-file description tells how rescue files are used: the rest of the erase blocks is
  // kept and the written bytes are read back and compared.
  printOption(a_out, name(TVX_OPT_WRITE_FILE),
              {"Writes the bytes of a file into flash memory at the hexadecimal start address,",
               "such as a rescue file that a failed erase left: the rest of the erase blocks it",
               "touches is kept, and the written bytes are read back and compared."});
  printOption(a_out, name(TVX_OPT_QUERY_MIB),
              {"Queries a database field by specifying the database (1DB, 2DB), class, group, "
               "row and entry.",
               TVX_MIB_HEX_LINE});
  printOption(a_out, name(TVX_OPT_ADD_MIB),
              {"Adds an entirely new MIB into the database identified by (1DB, 2DB), class, "
               "group, row and entry.",
               TVX_MIB_LE_LINE,
               "It is presumed the value provided is of the correct length for the field, and "
               "the value is valid for this MIB."});
  printOption(a_out, name(TVX_OPT_DELETE_MIB),
              {"Removes a database field by specifying the database (1DB, 2DB), class, group, "
               "row and entry and a <value> in hex_binary",
               TVX_MIB_HEX_LINE});
  printOption(a_out, name(TVX_OPT_SET_MIB),
              {"Sets a database field by specifying the database (1DB, 2DB), class, group, row "
               "and entry and a <value> in hex_binary",
               TVX_MIB_LE_LINE});
}

// Describes the options that control the run itself rather than a file or a flash range.
void printGeneralOptions(std::ostream &a_out) {
  printOption(a_out, name(TVX_OPT_VERBOSITY), {"Sets the verbosity of debug information."});
  printOption(a_out, name(TVX_OPT_VERSION), {"Prints the version information."});
  printOption(a_out, name(TVX_OPT_HELP), {"Prints the help."});
  printOption(a_out, name(TVX_OPT_RESET),
              {"Optionally resets the device after a flash. Default is no reset."});
  printOption(a_out, name(TVX_OPT_LIST), {"Lists the available devices."});
  printOption(a_out, name(TVX_OPT_MANAGED),
              {"Sets global control path for managed host communication.",
               "Only applicable to Linux configuations.", "Specify ap if the Talvex host driver is",
               "managed by hostapd, or sta if managed by", "wpa_supplicant. The global_control_path for",
               "the daemon must also be provided."});
  printOption(a_out, name(TVX_OPT_NO_PROMPTS), {"Suppress prompts and warnings."});
  printOption(a_out, name(TVX_OPT_FLASH_SIZE),
              {"Specify the size in KB to override automatic detection of the flash size."});
  printOption(a_out, name(TVX_OPT_DEVICE_INFO), {"Display device info."});
  printOption(a_out, name(TVX_OPT_MOTP_CHECK), {"Check if MOTP database is flashed and available."});
  printOption(a_out, name(TVX_OPT_SECBIT_QUERY), {"Check the Security Bit memory is locked."});
}

}  // namespace

// The sections are printed in a fixed order: the synopsis, an "Options" heading, the three groups
// of options, and last the note on what happens with no options.
void TvxFlashHelp::printUsage(std::ostream &a_out, const char *a_program) {
  printSynopsis(a_out, a_program);
  a_out << "\n" << "Options" << "\n" << "-------" << "\n" << "\n";
  printFileOptions(a_out);
  printDeviceOptions(a_out);
  printGeneralOptions(a_out);
  a_out << "\n"
        << " If no options are provided, the default action is to flash the default firmware "
           "'image.bin' from default"
        << "\n"
        << " folder '.'." << std::endl;
}

namespace {

// The description is printed as its own line, and the arguments after the program name on the line
// below.
struct STvxExample {
  const char *description;
  std::string arguments;
};

// The folder that all example paths are built from. TVX_EXAMPLE_BUILD names a build output folder
// inside it.
const std::string TVX_EXAMPLE_FOLDER = "../../misc/";
const std::string TVX_EXAMPLE_BUILD = TVX_EXAMPLE_FOLDER + "TVXBRD0000000001__TVXBRD0000000001";

// Each group starts with a blank line and a heading indented four spaces. Each example then prints
// as its description followed by "     > <program> <arguments>".
void printExampleGroup(std::ostream &a_out, const char *a_program, const char *a_heading,
                       std::initializer_list<STvxExample> a_examples) {
  a_out << "\n" << "    " << a_heading << "\n";
  for (const STvxExample &example : a_examples)
    a_out << example.description << "\n"
          << "     > " << a_program << " " << example.arguments << "\n";
}

}  // namespace

void TvxFlashHelp::printExamples(std::ostream &a_out, const char *a_program) {
  // The folder option followed by the example build folder. The single-file variant appends "_sf"
  // to the same path.
  const std::string folder = name(TVX_OPT_FOLDER) + " " + TVX_EXAMPLE_BUILD;
  const std::string singleFileFolder = folder + "_sf";
  // Entries 0 and 1 of TVX_DEFAULT_DB_FILES are used as the OTP and Config defaults. Only their
  // body names appear in the examples.
  const STvxDefaultDbFiles &otp = TVX_DEFAULT_DB_FILES[0];
  const STvxDefaultDbFiles &config = TVX_DEFAULT_DB_FILES[1];
  const std::string mib = "-<mib_class_hex>-<mib_group_hex>-<mib_row_hex>-<mib_entry_hex>";

  printExampleGroup(a_out, a_program, "Help",
                    {{"     To list available devices:", name(TVX_OPT_LIST)},
                     {"     To get help:", name(TVX_OPT_HELP)}});
  printExampleGroup(
      a_out, a_program, "Flashing",
      {{"     To load the specified image from local folder:",
        name(TVX_OPT_IMAGE) + " " + TVX_EXAMPLE_FOLDER + "image.bin"},
       {"     To load the config with legacy build output names from the specified directory:",
        name(TVX_OPT_CONFIG) + " " + folder},
       {"     To load the OTP with legacy build output names from the specified directory:",
        name(TVX_OPT_OTP) + " " + folder},
       {"     To load the config from a single, combined binary file:",
        name(TVX_OPT_CONFIG) + " " + config.body + " " + singleFileFolder},
       {"     To load the OTP from a single, combined binary file:",
        name(TVX_OPT_OTP) + " " + otp.body + " " + singleFileFolder},
       {"     To load the image from a specific image file and folder:",
        name(TVX_OPT_IMAGE) + " image.bin " + folder},
       {"     To load all image, OTP and Config from specified directory:",
        name(TVX_OPT_OTP) + " " + name(TVX_OPT_CONFIG) + " " + name(TVX_OPT_IMAGE) +
            " image.bin " + folder},
       {"     To load the OTP and Config from the specified directory with default names:",
        name(TVX_OPT_OTP) + " " + name(TVX_OPT_CONFIG) + " " + folder},
       {"     To erase a section of flash starting at 0x0:", name(TVX_OPT_ERASE) + " 0x0:0xb0000"}});
  printExampleGroup(
      a_out, a_program, "Backup",
      {{"     To backup the image file:", name(TVX_OPT_BACKUP_IMAGE) + " output_image.bin"},
       {"     To backup the OTP:", name(TVX_OPT_BACKUP_OTP) + " output_otp.bin"},
       {"     To backup the Config:", name(TVX_OPT_BACKUP_CONFIG) + " output_config.bin"}});
  printExampleGroup(
      a_out, a_program, "Query",
      {{"     To display a section of flash starting at 0xF0000:",
        name(TVX_OPT_PRINT) + " 0xF0000:0x328"},
       {"     To display a section of flash starting at 0xE0000 into a file:",
        name(TVX_OPT_PRINT) + " 0xE0000:0x910 print_config.log"},
       {"     To display a particular MIB:", name(TVX_OPT_QUERY_MIB) + " 2db-12-7-1-4"},
       {"     To set a particular MIB:", name(TVX_OPT_SET_MIB) + " 1db-60-2-1-6 2001"},
       {"     To add a new MIB:", name(TVX_OPT_ADD_MIB) + " 1db" + mib + " 00000001"},
       {"     To display the XML of OTP database:", name(TVX_OPT_XML_OTP)},
       {"     To generate the XML of OTP to output file:", name(TVX_OPT_XML_OTP) + " otp.xml"},
       {"     To display the XML of Config database:", name(TVX_OPT_XML_CONFIG)},
       {"     To generate the XML of Config to output file:",
        name(TVX_OPT_XML_CONFIG) + " config.xml"},
       {"     To generate the XML from the specified binary PDB file:",
        name(TVX_OPT_XML_FILE) + " <pdb_binary_file>"},
       {"     To to restart the device, may be combined with flashing options:",
        name(TVX_OPT_RESET)}});
  // Every line ends with "\n" rather than std::endl, so a single flush at the end pushes out all
  // the examples.
  a_out.flush();
}

// Prints the program name, the version and the compile date and time of this source file, then the
// library's version text on the next line.
void TvxFlashHelp::printVersion(std::ostream &a_out, const char *a_program) {
  a_out << a_program << ": " << TVX_VERSION << " " << __DATE__ << " " << __TIME__ << " build"
        << "\n"
        << TvxImageLib::versionText() << std::endl;
}
