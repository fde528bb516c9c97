<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Job</name>
    <message>
        <source>Line %1 is not UTF-8 text.</source>
        <translation>第 %1 行不是 UTF-8 文本。</translation>
    </message>
    <message>
        <source>Missing value after '--job'.</source>
        <translation>“--job”后缺少值。</translation>
    </message>
    <message>
        <source>--job needs a name.</source>
        <translation>--job 需要一个名称。</translation>
    </message>
    <message>
        <source>Cannot read the job file '%1'.</source>
        <translation>无法读取作业文件“%1”。</translation>
    </message>
    <message>
        <source>The job file '%1' names another job; a job holds arguments only.</source>
        <translation>作业文件“%1”引用了另一个作业；作业文件只能包含参数。</translation>
    </message>
    <message>
        <source>The job file '%1' gives %2 no value.</source>
        <translation>作业文件“%1”没有给出 %2 的值。</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>standard output</source>
        <translation>标准输出</translation>
    </message>
    <message>
        <source>standard error</source>
        <translation>标准错误</translation>
    </message>
    <message>
        <source>The server has no database '%1'.</source>
        <translation>服务器上没有数据库“%1”。</translation>
    </message>
    <message>
        <source>None of the chosen databases is on this server.</source>
        <translation>此服务器上没有所选的数据库。</translation>
    </message>
    <message>
        <source>The data link file '%1' is not a regular file.</source>
        <translation>数据链接文件“%1”不是普通文件。</translation>
    </message>
    <message>
        <source>The data link file '%1' is larger than %2 bytes.</source>
        <translation>数据链接文件“%1”大于 %2 字节。</translation>
    </message>
    <message>
        <source>Cancelled while reading the job file; nothing was sent.</source>
        <translation>读取作业文件时已取消；未发送任何内容。</translation>
    </message>
    <message>
        <source>It is larger than %1 bytes.</source>
        <translation>文件大于 %1 字节。</translation>
    </message>
    <message>
        <source>--jobs %1: the system allows no more threads (%2); running %3 servers at a time.</source>
        <translation>--jobs %1：系统不允许创建更多线程（%2）；同时运行 %3 个服务器。</translation>
    </message>
</context>
<context>
    <name>Output</name>
    <message>
        <source>Cannot write to %1: %2.</source>
        <translation>无法写入%1：%2。</translation>
    </message>
</context>
<context>
    <name>Progress</name>
    <message>
        <source>%1 done</source>
        <translation>已完成 %1 个</translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>broken</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>Database</source>
        <translation>数据库</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>用时</translation>
    </message>
    <message>
        <source>Log chain</source>
        <translation>日志链</translation>
    </message>
    <message>
        <source>%1: server: %2</source>
        <translation>%1：服务器消息：%2</translation>
    </message>
    <message>
        <source>Recovery model</source>
        <translation>恢复模式</translation>
    </message>
    <message>
        <source>Log size</source>
        <translation>日志大小</translation>
    </message>
    <message>
        <source>Failed:</source>
        <translation>失败：</translation>
    </message>
    <message>
        <source>The server's records could not be read:</source>
        <translation>无法读取服务器的记录：</translation>
    </message>
    <message>
        <source>%1: not started, cancelled</source>
        <translation>%1：未开始，已取消</translation>
    </message>
    <message>
        <source>nothing to do</source>
        <translation>无事可做</translation>
    </message>
    <message>
        <source>listed</source>
        <translation>已列出</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>not found</source>
        <translation>未找到</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>name unreadable</source>
        <translation>名称无法读取</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>服务器</translation>
    </message>
    <message>
        <source>Server %1</source>
        <translation>服务器 %1</translation>
    </message>
</context>
<context>
    <name>Run</name>
    <message>
        <source>Cancelled; the server did not answer the cancel.</source>
        <translation>已取消；服务器未响应取消请求。</translation>
    </message>
    <message>
        <source>Timed out after %1; the server&apos;s run was cancelled.</source>
        <translation>%1 后超时；已取消该服务器的运行。</translation>
    </message>
    <message>
        <source>The server answered neither the cancel nor the records query within %1 s after the limit; what it did is unknown.</source>
        <translation>超时后 %1 秒内，服务器既未响应取消，也未响应记录查询；其所做操作未知。</translation>
    </message>
    <message>
        <source>None of the chosen databases is on this server.</source>
        <translation>此服务器上没有所选的数据库。</translation>
    </message>
</context>
<context>
    <name>Usage</name>
    <message>
        <source>--timeout takes a duration such as 90s, 15m, 2h or 1h30m, more than 0, not &apos;%1&apos;.</source>
        <translation>--timeout 需要大于 0 的时长，例如 90s、15m、2h 或 1h30m，而不是“%1”。</translation>
    </message>
    <message>
        <source>No command given: list, backup or shrink-log.</source>
        <translation>未指定命令：list、backup 或 shrink-log。</translation>
    </message>
    <message>
        <source>Unexpected argument '%1'.</source>
        <translation>多余的参数“%1”。</translation>
    </message>
    <message>
        <source>Unknown command '%1'.</source>
        <translation>未知命令“%1”。</translation>
    </message>
    <message>
        <source>--%1 may be given only once.</source>
        <translation>--%1 只能指定一次。</translation>
    </message>
    <message>
        <source>--kind and --folder belong to backup.</source>
        <translation>--kind 和 --folder 只用于 backup。</translation>
    </message>
    <message>
        <source>list takes no choice of databases and sends no batch.</source>
        <translation>list 不选择数据库，也不发送批处理。</translation>
    </message>
    <message>
        <source>Unknown backup kind '%1': full, diff or log.</source>
        <translation>未知的备份类型“%1”：应为 full、diff 或 log。</translation>
    </message>
    <message>
        <source>backup needs --folder, the folder as the server sees it.</source>
        <translation>backup 需要 --folder，即服务器上的备份文件夹。</translation>
    </message>
    <message>
        <source>Choose the databases: --database NAME, --all or --user-only.</source>
        <translation>请选择数据库：--database 名称、--all 或 --user-only。</translation>
    </message>
    <message>
        <source>--udl needs a file name.</source>
        <translation>--udl 需要一个文件名。</translation>
    </message>
    <message>
        <source>--jobs takes a whole number of at least 1, not '%1'.</source>
        <translation>--jobs 需要不小于 1 的整数，而不是“%1”。</translation>
    </message>
    <message>
        <source>Unknown format '%1': text or json.</source>
        <translation>未知格式“%1”：应为 text 或 json。</translation>
    </message>
    <message>
        <source>Usage: orvandel-cli list [--udl FILE]... [--jobs N] [--format text|json] [--quiet]
       orvandel-cli backup --kind full|diff|log --folder PATH CHOICE [OPTION]...
       orvandel-cli shrink-log CHOICE [OPTION]...
       orvandel-cli --job NAME [OPTION]...
CHOICE: --database NAME... | --all | --user-only, with --exclude PATTERN...
</source>
        <translation>用法: orvandel-cli list [--udl 文件]... [--jobs N] [--format text|json] [--quiet]
      orvandel-cli backup --kind full|diff|log --folder 路径 选择 [选项]...
      orvandel-cli shrink-log 选择 [选项]...
      orvandel-cli --job 名称 [选项]...
选择: --database 名称... | --all | --user-only，可加 --exclude 模式...
</translation>
    </message>
    <message>
        <source>Lists a server's databases, backs up the chosen ones or shrinks their logs, with the same
batches as the window, and prints each database's outcome.

  --database NAME    a database by its exact name (repeatable)
  --all              every database of the server
  --user-only        leave out master, model, msdb and tempdb
  --exclude PATTERN  leave out the databases that match a shell glob (repeatable)
  --kind KIND        full, diff or log (backup; full by default)
  --folder PATH      the backup folder as the server sees it (backup)
  --udl FILE         a data link file (repeatable; default: %1)
  --jobs N           run N servers at a time (default 1)
  --print-batch      print the batch and send nothing but the listing
  --format FORMAT    text or json
  --timeout DURATION end a server&apos;s run past it: 90s, 15m, 2h, 1h30m or seconds
  -q, --quiet        print only the outcome
  --job NAME         read arguments from ~/.config/orvandel/jobs/NAME.conf
  --help, --version

Exit status: 0 all succeeded, 1 a database failed or the server reported an error,
2 usage error, 3 no connection or login, 130 cancelled; a server past --timeout is a failure (1).
</source>
        <translation>列出服务器的数据库，备份所选数据库或删除其日志，所用批处理与窗口相同，
并输出每个数据库的结果。

  --database 名称    按确切名称选择数据库（可重复）
  --all              服务器的全部数据库
  --user-only        不含 master、model、msdb 和 tempdb
  --exclude 模式     排除与 shell 通配模式匹配的数据库（可重复）
  --kind 类型        full、diff 或 log（backup；默认 full）
  --folder 路径      服务器上的备份文件夹（backup）
  --udl 文件         数据链接文件（可重复；默认：%1）
  --jobs N           同时处理 N 台服务器（默认 1）
  --print-batch      只输出批处理，除列表查询外不发送任何内容
  --format 格式      text 或 json
  --timeout 时长     服务器运行超过此时长即结束：90s、15m、2h、1h30m 或秒数
  -q, --quiet        只输出结果
  --job 名称         从 ~/.config/orvandel/jobs/名称.conf 读取参数
  --help, --version

退出状态：0 全部成功，1 有数据库失败或服务器报告了错误，
2 用法错误，3 无法连接或登录，130 已取消；服务器超过 --timeout 算作失败（1）。
</translation>
    </message>
</context>
<context>
    <name>DataLinkCommand</name>
    <message>
        <source>(not shown: it cannot be read, and may hold a password)</source>
        <translation>（不显示：无法读取，且可能包含密码）</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>多余的参数“%1”。</translation>
    </message>
    <message>
        <source>--%1 may be given only once.</source>
        <translation>--%1 只能给出一次。</translation>
    </message>
    <message>
        <source>datalink needs --file, the data link file to write or show.</source>
        <translation>datalink 需要 --file，即要写入或显示的数据链接文件。</translation>
    </message>
    <message>
        <source>--show takes --file alone.</source>
        <translation>--show 只能与 --file 一起使用。</translation>
    </message>
    <message>
        <source>datalink needs --provider and --server to write a file (or --show).</source>
        <translation>datalink 写入文件需要 --provider 和 --server（或使用 --show）。</translation>
    </message>
    <message>
        <source>Unknown provider &apos;%1&apos;: SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19 or MSDASQL.1.</source>
        <translation>未知的提供程序“%1”：应为 SQLOLEDB.1、SQLNCLI11、MSOLEDBSQL、MSOLEDBSQL19 或 MSDASQL.1。</translation>
    </message>
    <message>
        <source>The server &apos;%1&apos; cannot be reached over TCP: write it as host, host\instance or host,port.</source>
        <translation>服务器“%1”无法通过 TCP 访问：请写成 host、host\instance 或 host,port。</translation>
    </message>
    <message>
        <source>--integrated needs a SQL Server provider: MSDASQL logs on with a user name and password.</source>
        <translation>--integrated 需要 SQL Server 提供程序：MSDASQL 只能用用户名和密码登录。</translation>
    </message>
    <message>
        <source>--integrated logs on with the Kerberos ticket: it takes no --user and no --password-from-stdin.</source>
        <translation>--integrated 使用 Kerberos 票据登录：不能同时给出 --user 或 --password-from-stdin。</translation>
    </message>
    <message>
        <source>(empty)</source>
        <translation>（空）</translation>
    </message>
    <message>
        <source>Password: </source>
        <translation>密码: </translation>
    </message>
    <message>
        <source>The standard input</source>
        <translation>标准输入</translation>
    </message>
    <message>
        <source>%1 holds more than %2 bytes; it should hold the password alone.</source>
        <translation>%1 超过 %2 字节；其中应只有密码。</translation>
    </message>
    <message>
        <source>Usage: orvandel-cli datalink --file FILE --provider PROVIDER --server SERVER
                            [--user USER] [--catalog DATABASE]
                            [--integrated] [--password-from-stdin]
       orvandel-cli datalink --file FILE --show
Writes a data link file (UTF-16LE, readable by its owner alone) or shows one,
its password masked. PROVIDER: SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19,
or MSDASQL.1 with SERVER naming a data source of odbc.ini.
</source>
        <translation>用法: orvandel-cli datalink --file 文件 --provider 提供程序 --server 服务器
                            [--user 用户] [--catalog 数据库]
                            [--integrated] [--password-from-stdin]
      orvandel-cli datalink --file 文件 --show
写入数据链接文件（UTF-16LE，仅所有者可读）或显示其内容，密码以掩码显示。
提供程序：SQLOLEDB.1、SQLNCLI11、MSOLEDBSQL、MSOLEDBSQL19，
或 MSDASQL.1（此时服务器为 odbc.ini 中的数据源名称）。
</translation>
    </message>
</context>
<context>
    <name>Secrets</name>
    <message>
        <source>%1 holds no UTF-8 text, so it holds no password.</source>
        <translation>%1 不是 UTF-8 文本，因此不含密码。</translation>
    </message>
    <message>
        <source>The password file &apos;%1&apos;</source>
        <translation>密码文件“%1”</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2.</source>
        <translation>%1 无法读取：%2。</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>%1 不是普通文件。</translation>
    </message>
    <message>
        <source>%1 has the mode %2, which lets others read it, so it is not used. Make it readable by its owner alone (chmod 600), or give --allow-readable-secret.</source>
        <translation>%1 的权限为 %2，其他人可以读取，因此不予使用。请改为仅所有者可读（chmod 600），或给出 --allow-readable-secret。</translation>
    </message>
    <message>
        <source>%1 is larger than %2 bytes; it should hold the password alone.</source>
        <translation>%1 大于 %2 字节；其中应只有密码。</translation>
    </message>
    <message>
        <source>%1 is empty; it should hold the password.</source>
        <translation>%1 为空；其中应有密码。</translation>
    </message>
    <message>
        <source>Logins:
  --password-file FILE     the password for data link files that hold none
                           (else $CREDENTIALS_DIRECTORY/password, as systemd&apos;s
                           LoadCredential= gives it)
  --allow-readable-secret  use a data link file or password file that holds a
                           password its group or others may read
</source>
        <translation>登录:
  --password-file 文件     数据链接文件不含密码时使用的密码
                           （否则使用 $CREDENTIALS_DIRECTORY/password，即 systemd
                           的 LoadCredential= 提供的凭据）
  --allow-readable-secret  允许使用其组或其他人可读、且含有密码的数据链接文件
                           或密码文件
</translation>
    </message>
</context>
<context>
    <name>Arguments</name>
    <message>
        <source>Argument 1, &apos;%1&apos;, is not valid text in the locale&apos;s encoding.</source>
        <translation>参数 1“%1”不是当前区域编码下的有效文本。</translation>
    </message>
    <message>
        <source>Argument %1, &apos;%2&apos; after &apos;%3&apos;, is not valid text in the locale&apos;s encoding.</source>
        <translation>参数 %1（“%3”之后的“%2”）不是当前区域编码下的有效文本。</translation>
    </message>
</context>
</TS>
