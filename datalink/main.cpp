// orvandel-datalink <file.udl>: edits an OLE DB data link file.
#include "datalink/database_probe.h"
#include "datalink/datalink_editor.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvandel-datalink"));
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        QMessageBox::critical(nullptr, QStringLiteral("数据链接属性"),
                              QStringLiteral("用法: orvandel-datalink <数据链接文件.udl>"));
        return 2;
    }
    orvandel::datalink::DataLinkEditor editor(args.at(1), orvandel::datalink::MakeQueryProbe(),
                                              orvandel::datalink::MakeMessageBoxPrompts());
    editor.show();
    return editor.exec() == QDialog::Accepted ? 0 : 1;
}
