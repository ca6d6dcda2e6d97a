#pragma once
// Small PDF files written by hand: every object in place, with a correct
// cross-reference table.
#include <cstdio>
#include <string>
#include <vector>

namespace pdffix {

// A PDF of the given objects (object 1 the catalogue), with its cross-reference table.
inline std::string pdfOf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < objects.size(); ++i) {
        at.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    const std::string size = std::to_string(objects.size() + 1);
    pdf += "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (size_t a : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// One page of a 200 x 400 point MediaBox with a coloured block in three
// corners, so that every turn and cut shows; `entries` go into the page.
inline std::string cornersPdf(const std::string& entries) {
    const std::string content = "1 0 0 rg 0 0 60 60 re f 0 0 1 rg 140 340 60 60 re f 0 1 0 rg 0 340 30 60 re f";
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] " + entries + " /Contents 4 0 R >>",
                  "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

}  // namespace pdffix
