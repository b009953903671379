# Judges hosts that node's URL accepts and our parser refuses, by two rules
# of UTS #46 ToASCII that the URL Standard turns on and node's URL leaves
# out. Reads a JSON array of ASCII hostnames (the file named by the first
# argument) and prints a JSON array: for each, the rule that refuses it, or
# null when neither does.
#   "punycode": an "xn--" label that is no Punycode, or whose Punycode
#               decodes to nothing or to ASCII alone (UTS #46 Processing,
#               step 4: IgnoreInvalidPunycode is false).
#   "bidi":     a name holding a right-to-left label, one of whose labels
#               breaks a rule of RFC 5893 section 2 (CheckBidi is true).
# Python's own Punycode codec and Unicode database serve as the oracle.
import json
import sys
import unicodedata


def unicode_label(label):
    if not label.lower().startswith("xn--"):
        return label
    try:
        decoded = label[4:].encode("ascii").decode("punycode")
    except (UnicodeError, ValueError):
        return None
    if decoded == "" or all(ord(c) < 0x80 for c in decoded):
        return None
    return decoded


def label_passes_bidi(label):
    kinds = [unicodedata.bidirectional(c) for c in label]
    if not kinds:
        return True
    if kinds[0] not in ("L", "R", "AL"):
        return False
    last = [k for k in kinds if k != "NSM"]
    if kinds[0] in ("R", "AL"):
        allowed = ("R", "AL", "AN", "EN", "ES", "CS", "ET", "ON", "BN", "NSM")
        if any(k not in allowed for k in kinds):
            return False
        if not last or last[-1] not in ("R", "AL", "EN", "AN"):
            return False
        return not ("EN" in kinds and "AN" in kinds)
    allowed = ("L", "EN", "ES", "CS", "ET", "ON", "BN", "NSM")
    if any(k not in allowed for k in kinds):
        return False
    return bool(last) and last[-1] in ("L", "EN")


def refusing_rule(host):
    labels = [unicode_label(label) for label in host.split(".")]
    if None in labels:
        return "punycode"
    right_to_left = any(unicodedata.bidirectional(c) in ("R", "AL", "AN") for label in labels for c in label)
    if right_to_left and not all(label_passes_bidi(label) for label in labels):
        return "bidi"
    return None


with open(sys.argv[1], encoding="utf-8") as f:
    hosts = json.load(f)
print(json.dumps([refusing_rule(host) for host in hosts]))
