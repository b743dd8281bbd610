#pragma once

// TForm1, the viewer's main form: one button that connects to the data folder through the
// "DBF" provider in direct mode, runs "select * from task" and shows the rows in DBGrid1.
// The components and their places come from form1.ui; this class adds the run-time
// objects (provider, connection, query, data source) and the two event handlers.
//
// GUI thread only.

#include <memory>
#include <string>

#include <QWidget>

class QPushButton;
class QTabWidget;
class QTableView;

namespace Ui {
class TForm1;
}

namespace xb {

class TDataSource;
class TDBFZentaProvider;
class TZentaConnection;
class TZentaQuery;

// The data folder used when none is given: the path E:\ + the four characters
// U+4EFB U+52A1 U+7BA1 U+7406 + \, as text in the system code page.
std::string DefaultDataFolder();

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Loads the form description and runs FormCreate. `data_folder` is handed to the
  // connection exactly as given.
  explicit TForm1(std::string data_folder = DefaultDataFolder(), QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  const std::string& DataFolder() const { return data_folder_; }
  void SetDataFolder(std::string folder) { data_folder_ = std::move(folder); }

  // The event handlers. They catch nothing: an exception leaves the handler where it was
  // raised. The button's signal reaches Button1Click through OnButton1Click, which plays
  // the application's default exception handler.
  void FormCreate();
  void Button1Click();

  // The components, owned by the form (Qt parent-child or the members below).
  QPushButton* Button1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QTableView* DBGrid1 = nullptr;
  TDataSource* DataSource1 = nullptr;

  TZentaConnection* Connection() const { return connection_.get(); }
  TZentaQuery* Query() const { return query_.get(); }

 private slots:
  void OnButton1Click();

 private:
  std::unique_ptr<Ui::TForm1> ui_;  // the loaded form description
  std::string data_folder_;         // handed to the connection unchanged
  // Created by FormCreate and kept for the whole life of the form. Destroyed in reverse
  // order: the data source lets go of the query, the query of the connection, and the
  // provider goes last.
  std::unique_ptr<TDBFZentaProvider> provider_;
  std::unique_ptr<TZentaConnection> connection_;
  std::unique_ptr<TZentaQuery> query_;
};

}  // namespace xb
