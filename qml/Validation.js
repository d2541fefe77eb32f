.pragma library
// The checks the pages run on what the user types, before anything is stored. Each check
// gives { valid: bool, text: string }, the text being what the status icon shows.

// --- Wireless network ------------------------------------------------------------------

// The number of bytes of `text` in UTF-8.
function utf8Length(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; ++i) {
        var unit = text.charCodeAt(i);
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length
                 && text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
            bytes += 4; // a pair of surrogates is one character of four bytes
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

function isPrintableAscii(text) {
    for (var i = 0; i < text.length; ++i) {
        var unit = text.charCodeAt(i);
        if (unit < 0x20 || unit > 0x7e)
            return false;
    }
    return true;
}

// The name of the network the program opens. An access point's name is an SSID of 1 to 32
// bytes (a name with accents counts its UTF-8 bytes); any other network's name is 1 to 32
// printable ASCII characters.
function networkName(name, accessPoint) {
    var length = accessPoint ? utf8Length(name) : name.length;
    if (length < 1 || length > 32)
        return { valid: false, text: "Le nom doit contenir entre 1 et 32 caractères" };
    if (!accessPoint && !isPrintableAscii(name))
        return { valid: false, text: "Le nom ne doit contenir que des caractères ASCII" };
    return { valid: true, text: "Nom valide" };
}

// A WPA2 passphrase has 8 to 63 characters.
function passphrase(key) {
    if (key.length < 8)
        return { valid: false, text: "Doit contenir au moins 8 caractères" };
    if (key.length > 63)
        return { valid: false, text: "Doit contenir au plus 63 caractères" };
    return { valid: true, text: "Clé valide" };
}

// The key for the stored security value "none", "WEP" or "WPA2PSK".
function networkKey(key, security) {
    if (security === "WEP" && key.length !== 5 && key.length !== 13)
        return { valid: false, text: "Doit contenir 5 ou 13 caractères" };
    if (security === "WPA2PSK")
        return passphrase(key);
    return { valid: true, text: "Clé valide" };
}

// The entries of the security list and the values they stand for.
var securityNames = ["Aucune", "WEP", "WPA2-PSK"];
var securityValues = ["none", "WEP", "WPA2PSK"];

// The list entry of a stored value: "Aucune" for any value that is none of the three.
function securityIndex(value) {
    var index = securityValues.indexOf(value);
    return index < 0 ? 0 : index;
}

// --- Router options --------------------------------------------------------------------

var addressPattern = /^((([2][5][0-5]|([2][0-4]|[1][0-9]|[0-9])?[0-9])\.){3})([2][5][0-5]|([2][0-4]|[1][0-9]|[0-9])?[0-9])$/;

// A dotted quad as a 32-bit number, first octet most significant; 0 when it does not match.
function addressNumber(text) {
    if (!addressPattern.test(text))
        return 0;
    var parts = text.split(".");
    return ((parseInt(parts[0], 10) << 24) | (parseInt(parts[1], 10) << 16)
            | (parseInt(parts[2], 10) << 8) | parseInt(parts[3], 10)) >>> 0;
}

// The number of one bits of a mask counted from bit 0 upwards; -1 when a zero bit follows a
// one bit.
function prefixLength(mask) {
    var length = 0;
    for (var bit = 0; bit < 32; ++bit) {
        if ((mask >>> bit) & 1)
            ++length;
        else if (length > 0)
            return -1;
    }
    return length;
}

function correct() {
    return { valid: true, text: "Adresse correcte" };
}

function incorrect(text) {
    return { valid: false, text: text };
}

// Checks the router, DHCP and DNS settings being edited. `o` holds address, mask,
// dhcpEnabled, poolStart, poolEnd, dnsEnabled and dnsServer (texts and flags). The result
// has one status per field (address, mask, poolStart, poolEnd, dnsServer) and the validity
// of each section (router, dhcp, dns).
function checkOptions(o) {
    var address = addressNumber(o.address);
    var mask = addressNumber(o.mask);
    var network = (address & mask) >>> 0;
    var broadcast = (address | ~mask) >>> 0;
    var prefix = prefixLength(mask);
    var notNetwork = "Ne doit pas être l'adresse du réseau ou de broadcast";
    var r = {};

    if (address === 0)
        r.address = incorrect("Adresse incorrecte");
    else if (address === network || address === broadcast)
        r.address = incorrect(notNetwork);
    else
        r.address = correct();

    if (prefix < 1 || prefix === 32)
        r.mask = { valid: false, text: "Masque sous-réseau incorrect" };
    else
        r.mask = { valid: true, text: "Masque sous-réseau correct" };

    var subnetKnown = r.address.valid && r.mask.valid;
    function poolAddress(text) {
        var value = addressNumber(text);
        if (value === 0)
            return incorrect("Adresse incorrecte");
        if (subnetKnown && (value < network || value > broadcast))
            return incorrect("Doit être dans le sous-réseau du routeur");
        if (subnetKnown && (value === network || value === broadcast))
            return incorrect(notNetwork);
        return correct();
    }

    if (o.dhcpEnabled) {
        r.poolStart = poolAddress(o.poolStart);
        r.poolEnd = poolAddress(o.poolEnd);
        if (r.poolStart.valid && r.poolEnd.valid) {
            var start = addressNumber(o.poolStart);
            var end = addressNumber(o.poolEnd);
            if (end < start)
                r.poolEnd = incorrect("Doit être supérieure ou égale à l'adresse IP DHCP du début");
            else if (r.address.valid && address >= start && address <= end)
                r.address = incorrect("Ne doit pas être contenu dans la plage DHCP");
        }
    } else {
        r.poolStart = correct();
        r.poolEnd = correct();
    }

    if (o.dnsEnabled)
        r.dnsServer = addressNumber(o.dnsServer) === 0 ? incorrect("Adresse incorrecte") : correct();
    else
        r.dnsServer = correct();

    r.router = r.address.valid && r.mask.valid;
    r.dhcp = r.poolStart.valid && r.poolEnd.valid;
    r.dns = r.dnsServer.valid;
    return r;
}

// --- Network settings ------------------------------------------------------------------

// The stored proxy mode: the system proxy, else the HTTP proxy when it has a host, else the
// SOCKS 5 proxy when it has one, else none.
function proxyMode(systemProxy, httpHost, socksHost) {
    if (systemProxy)
        return "auto";
    if (httpHost.length > 0)
        return "http";
    if (socksHost.length > 0)
        return "socks5";
    return "disabled";
}

// --- Update ----------------------------------------------------------------------------

// "1.50 / 10.00 Mo": received and total bytes in MiB with two decimals.
function downloadSizeText(received, total) {
    var mebibyte = 1024 * 1024;
    return (received / mebibyte).toFixed(2) + " / " + (total / mebibyte).toFixed(2) + " Mo";
}
