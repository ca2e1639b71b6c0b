#include "database_where.h"

#include "database_ledger.h"

#include <cctype>
#include <vector>

#include "odbc.h"

namespace {

const char* const schemes[] = {"postgresql://", "postgres://"};
const char odbcPrefix[] = "odbc:";

// The parameters a URI may carry after '?', and the driver's keyword for each.
const struct {
    const char* name;
    const char* keyword;
} uriParameters[] = {
    {"sslmode", "SSLMode"},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with each %XX as its byte; false when a % isn't followed by two
// hex digits.
bool percentDecoded(const std::string& text, const char* part, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        const bool two = i + 2 < text.size();
        const int high = two ? hexDigit(text[i + 1]) : -1;
        const int low = two ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            // The text itself is not repeated: it may be a password.
            *error = std::string("the ") + part + " holds a '%' not followed by two hex digits (character " +
                     std::to_string(i + 1) + " of it)";
            return false;
        }
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The parts of a URI after its scheme.
struct Uri {
    std::string user, password, host, port, database;
    std::vector<std::pair<std::string, std::string>> parameters;  // keyword, value
};

bool readUri(const std::string& rest, Uri* uri, std::string* error) {
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authorityEnd);
    std::string path, query;
    if (authorityEnd != std::string::npos) {
        const size_t queryStart = rest.find('?', authorityEnd);
        if (rest.find('#', authorityEnd) != std::string::npos) {
            *error = "a URI of a ledger has no fragment ('#'); write a '#' in a password as %23";
            return false;
        }
        path = rest.substr(authorityEnd, queryStart == std::string::npos ? std::string::npos : queryStart - authorityEnd);
        if (queryStart != std::string::npos) query = rest.substr(queryStart + 1);
    }

    // user:password@ ends at the last '@': one in a password should be %40,
    // but a bare one is taken too.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        if (!percentDecoded(userInfo.substr(0, colon), "user name", &uri->user, error)) return false;
        if (colon != std::string::npos &&
            !percentDecoded(userInfo.substr(colon + 1), "password", &uri->password, error)) {
            return false;
        }
    }

    std::string hostText = authority, portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            *error = "the host \"" + authority + "\" opens a '[' it doesn't close";
            return false;
        }
        hostText = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') {
            *error = "after the host \"[" + hostText + "]\" comes \"" + after + "\", not ':' and a port";
            return false;
        }
        if (!after.empty()) portText = after.substr(1);
    } else {
        const size_t colon = authority.rfind(':');
        if (colon != std::string::npos) {
            hostText = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
        }
        if (hostText.find(',') != std::string::npos) {
            *error = "the URI names several hosts (\"" + hostText + "\"); a ledger is one server";
            return false;
        }
    }
    if (!percentDecoded(hostText, "host", &uri->host, error)) return false;
    if (!portText.empty() || authority.find(':') != std::string::npos) {
        unsigned long port = 0;
        bool digits = !portText.empty() && portText.size() <= 5;
        for (const char c : portText) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) port = std::stoul(portText);
        if (!digits || port < 1 || port > 65535) {
            *error = "the port \"" + portText + "\" is not a number from 1 to 65535";
            return false;
        }
        uri->port = std::to_string(port);
    }
    if (!path.empty() && !percentDecoded(path.substr(1), "database name", &uri->database, error)) return false;
    if (uri->database.find('/') != std::string::npos) {
        *error = "the database name \"" + uri->database + "\" holds a '/'";
        return false;
    }

    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            *error = "the parameter \"" + pair + "\" has no '=' and value";
            return false;
        }
        std::string name, value;
        if (!percentDecoded(pair.substr(0, equals), "parameter name", &name, error) ||
            !percentDecoded(pair.substr(equals + 1), "parameter value", &value, error)) {
            return false;
        }
        const char* keyword = nullptr;
        std::string known;
        for (const auto& parameter : uriParameters) {
            if (name == parameter.name) keyword = parameter.keyword;
            known += std::string(known.empty() ? "" : ", ") + parameter.name;
        }
        if (keyword == nullptr) {
            *error = "the URI's parameter \"" + name + "\" is not one a ledger takes (known: " + known + ")";
            return false;
        }
        uri->parameters.emplace_back(keyword, value);
    }
    return true;
}

std::string describe(const std::string& host, const std::string& port, const std::string& database) {
    std::string text = "PostgreSQL at " + (host.empty() ? std::string("the local socket") : host);
    if (!port.empty()) text += ":" + port;
    if (!database.empty()) text += "/" + database;
    return text;
}

// The value of `key` in a connection string, its case ignored; braces
// taken off.
std::string connectionKey(const std::string& connection, const std::string& key) {
    size_t i = 0;
    while (i < connection.size()) {
        const size_t equals = connection.find('=', i);
        if (equals == std::string::npos) break;
        std::string name = connection.substr(i, equals - i);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::string value;
        size_t end = equals + 1;
        if (end < connection.size() && connection[end] == '{') {
            for (++end; end < connection.size(); ++end) {
                if (connection[end] == '}') {
                    if (end + 1 < connection.size() && connection[end + 1] == '}') {
                        value += '}';
                        ++end;
                        continue;
                    }
                    ++end;
                    break;
                }
                value += connection[end];
            }
            end = connection.find(';', end);
        } else {
            const size_t semicolon = connection.find(';', end);
            value = connection.substr(end, semicolon == std::string::npos ? std::string::npos : semicolon - end);
            end = semicolon;
        }
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == key) return value;
        if (end == std::string::npos) break;
        i = end + 1;
    }
    return "";
}

}  // namespace

bool namesDatabase(const std::string& where) {
    for (const char* scheme : schemes) {
        if (where.rfind(scheme, 0) == 0) return true;
    }
    return where.rfind(odbcPrefix, 0) == 0;
}

bool readDatabaseWhere(const std::string& where, DatabaseWhere* out, std::string* error) {
    if (where.rfind(odbcPrefix, 0) == 0) {
        const std::string connection = where.substr(sizeof odbcPrefix - 1);
        if (connection.find('=') == std::string::npos) {
            *error = "\"" + where + "\" holds no connection string after \"odbc:\" (e.g. odbc:DSN=line3)";
            return false;
        }
        out->connectionString = connection;
        const std::string dsn = connectionKey(connection, "dsn");
        const std::string server = connectionKey(connection, "server");
        out->description = !server.empty() || dsn.empty()
                               ? describe(server, connectionKey(connection, "port"), connectionKey(connection, "database"))
                               : "the ODBC data source " + dsn;
        return true;
    }
    std::string rest;
    for (const char* scheme : schemes) {
        if (where.rfind(scheme, 0) == 0) rest = where.substr(std::string(scheme).size());
    }
    Uri uri;
    if (!readUri(rest, &uri, error)) {
        *error = "can't read the ledger's URI: " + *error;
        return false;
    }

    std::string driver, why;
    const bool taken = uriDriver(&driver, &why);
    std::string connection = "Driver={" + driver + "}";
    const std::pair<const char*, const std::string*> parts[] = {
        {"Server", &uri.host}, {"Port", &uri.port}, {"Database", &uri.database}, {"Uid", &uri.user}};
    for (const auto& part : parts) {
        if (!part.second->empty()) connection += std::string(";") + part.first + "=" + connectionValue(*part.second);
    }
    for (const auto& parameter : uri.parameters) connection += ";" + parameter.first + "=" + connectionValue(parameter.second);
    if (!taken) {
        *error = why + ": odbc:" + connection + (uri.password.empty() ? "" : ";Pwd=<password>");
        return false;
    }
    if (!uri.password.empty()) connection += ";Pwd=" + connectionValue(uri.password);
    out->connectionString = connection;
    out->description = describe(uri.host, uri.port, uri.database);
    return true;
}
