#include "ui/layout.h"

#include <QFile>
#include <QXmlStreamReader>

namespace ui {

std::optional<int> ControlIdOf(const std::string& objectName) {
    if (objectName.size() < 3 || objectName.compare(0, 2, "id") != 0) return std::nullopt;
    int id = 0;
    for (size_t i = 2; i < objectName.size(); ++i) {
        if (objectName[i] < '0' || objectName[i] > '9') return std::nullopt;
        id = id * 10 + (objectName[i] - '0');
    }
    return id;
}

std::optional<LayoutSpec> LoadLayout(const std::string& name, std::string& error) {
    QFile file(QString::fromStdString(":/layouts/" + name + ".ui"));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "no layout " + name;
        return std::nullopt;
    }
    LayoutSpec layout;
    layout.name = name;
    QXmlStreamReader xml(&file);
    // Widgets nest; a property belongs to the innermost open widget.
    std::vector<std::optional<ControlSpec>> open;
    std::string property;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto tag = xml.name();
            if (tag == QLatin1String("widget")) {
                const std::string objectName =
                    xml.attributes().value("name").toString().toStdString();
                std::optional<ControlSpec> control;
                if (auto id = ControlIdOf(objectName)) {
                    control = ControlSpec{};
                    control->id = *id;
                    control->kind = xml.attributes().value("class").toString().toStdString();
                }
                open.push_back(control);
            } else if (tag == QLatin1String("property")) {
                property = xml.attributes().value("name").toString().toStdString();
            } else if ((tag == QLatin1String("string") || tag == QLatin1String("bool")) &&
                       !property.empty()) {
                const std::string value = xml.readElementText().toStdString();
                if (open.size() == 1 && property == "windowTitle") layout.caption = value;
                if (!open.empty() && open.back()) {
                    ControlSpec& c = *open.back();
                    if (property == "text" || property == "title") c.text = value;
                    if (property == "enabled") c.enabled = value == "true";
                    if (property == "hidden") c.hidden = value == "true";
                    if (property == "checked") c.checked = value == "true";
                    if (property == "default") c.isDefault = value == "true";
                    if (property == "role") c.role = value;
                }
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("property")) property.clear();
            if (xml.name() == QLatin1String("widget") && !open.empty()) {
                if (open.back()) layout.controls[open.back()->id] = *open.back();
                open.pop_back();
            }
        }
    }
    if (xml.hasError()) {
        error = "layout " + name + ": " + xml.errorString().toStdString();
        return std::nullopt;
    }
    return layout;
}

}  // namespace ui
