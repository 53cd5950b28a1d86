#pragma once

// The long text the reader benchmarks open: 400 passages of 498 characters (199,998 with their breaks).

#include "service/Material.h"

#include <string>

namespace vesk::bench {

// One passage: sentences of a plain story, numbered so that no two are alike.
inline std::string longPassage(int n) {
    std::string text;
    for (int s = 0; text.size() < 470; ++s)
        text += "Der Hund Nummer " + std::to_string(n) + " rennt am Morgen durch den Garten, Satz " +
                std::to_string(s) + ". ";
    text.resize(498, '.');
    return text;
}

inline MaterialNew longMaterial() {
    MaterialNew material;
    material.title = "Ein langer Text";
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += (i ? "\n\n" : "") + longPassage(i);
    material.pages = {text};
    return material;
}

} // namespace vesk::bench
