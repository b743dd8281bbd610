#include "app/form1.h"

#include <exception>

#include <QHeaderView>
#include <QPalette>
#include <QPoint>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "app/data_source.h"
#include "app/dbf_zenta_provider.h"
#include "app/message_box.h"
#include "contract/codepage.h"
#include "contract/zenta.h"
#include "ui_form1.h"

namespace xb {
namespace {

constexpr int kMaxColumnWidth = 320;  // pixels

}  // namespace

std::string DefaultDataFolder() {
  return UnicodeToAnsi(u"E:\\\u4EFB\u52A1\u7BA1\u7406\\");
}

TForm1::TForm1(std::string data_folder, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), data_folder_(std::move(data_folder)) {
  ui_->setupUi(this);
  Button1 = ui_->Button1;
  PageControl1 = ui_->PageControl1;
  TabSheet1 = ui_->TabSheet1;
  TabSheet2 = ui_->TabSheet2;
  DBGrid1 = ui_->DBGrid1;
  // The form is painted in the button-face colour, as the description asks.
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  DataSource1 = new TDataSource(this);
  DataSource1->setProperty("designPosition", QPoint(288, 144));
  DBGrid1->setModel(DataSource1);
  // Grid rows one text line high, as a data grid shows records; columns sized to what the
  // first rows hold whenever a data set is shown, memos kept from taking the whole width.
  DBGrid1->setWordWrap(false);
  DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
  connect(DataSource1, &QAbstractItemModel::modelReset, this, [this] {
    DBGrid1->resizeColumnsToContents();
    for (int column = 0; column < DataSource1->columnCount(); ++column) {
      if (DBGrid1->columnWidth(column) > kMaxColumnWidth) {
        DBGrid1->setColumnWidth(column, kMaxColumnWidth);
      }
    }
  });
  connect(Button1, &QPushButton::clicked, this, &TForm1::OnButton1Click);
  FormCreate();
}

TForm1::~TForm1() {
  DataSource1->SetDataSet(nullptr);
  query_.reset();
  connection_.reset();
  provider_.reset();
}

void TForm1::FormCreate() {
  provider_ = std::make_unique<TDBFZentaProvider>();
  connection_ = std::make_unique<TZentaConnection>();
  query_ = std::make_unique<TZentaQuery>();
  query_->SetConnection(connection_.get());
}

void TForm1::Button1Click() {
  connection_->SetConnected(false);
  connection_->SetLoginPrompt(false);
  connection_->SetProviderName("DBF");
  // Appended on every click: the list grows, and the last line of a name is the one used.
  connection_->SpecificOptions().Add("Direct=True");
  connection_->SpecificOptions().Add("UseUnicode=true");
  connection_->SetDatabase(data_folder_);
  connection_->SetConnected(true);
  query_->Close();
  query_->SetSQL("select * from task");
  query_->Open();
  DataSource1->SetDataSet(query_.get());
}

void TForm1::OnButton1Click() {
  try {
    Button1Click();
  } catch (const std::exception& e) {
    // The handler stopped half-way, after the query may have been closed: the grid must
    // not keep rows of a closed cursor.
    DataSource1->CheckActive();
    ShowErrorMessage(e.what());
  }
}

}  // namespace xb
