#include "method_descriptor.h"

namespace usdt {

bool argumentKindsOf(const char *descriptor, std::vector<ArgumentKind> *kinds) {
    kinds->clear();
    if (descriptor == nullptr || *descriptor != '(') {
        return false;
    }
    for (const char *at = descriptor + 1; *at != ')'; at++) {
        switch (*at) {
            case 'B':
            case 'S':
            case 'I':
            case 'J':
                kinds->push_back(ArgumentKind::SIGNED);
                break;
            case 'Z':
            case 'C':
            case 'F':
            case 'D':
                kinds->push_back(ArgumentKind::UNSIGNED);
                break;
            case '[':
            case 'L':
                while (*at == '[') {
                    at++;
                }
                if (*at == 'L') {
                    while (*at != ';' && *at != '\0') {
                        at++;
                    }
                } else if (*at == '\0' || *at == ')') {
                    return false;
                }
                if (*at == '\0') {
                    return false;
                }
                kinds->push_back(ArgumentKind::UNSIGNED);
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace usdt
