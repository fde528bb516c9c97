<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
    <context>
        <name>Job</name>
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
        <message>
            <source>Line %1 is not UTF-8 text.</source>
            <translation>第 %1 行不是 UTF-8 文本。</translation>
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
        <message>
            <source>%1: skipped '%2': %3</source>
            <translation>%1：已跳过“%2”：%3</translation>
        </message>
        <message>
            <source>Exit status %1.</source>
            <translation>退出状态 %1。</translation>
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
        <message>
            <source>still working on %1, %2%</source>
            <translation>仍在处理 %1，%2%</translation>
        </message>
        <message>
            <source>still working on %1</source>
            <translation>仍在处理 %1</translation>
        </message>
    </context>
    <context>
        <name>Report</name>
        <message>
            <source>clean-up left %1 file(s)</source>
            <translation>清理留下 %1 个文件</translation>
        </message>
        <message>
            <source>not verified</source>
            <translation>未校验</translation>
        </message>
        <message>
            <source>verified</source>
            <translation>校验通过</translation>
        </message>
        <message>
            <source>verify failed</source>
            <translation>校验失败</translation>
        </message>
        <message>
            <source>Verify</source>
            <translation>校验</translation>
        </message>
        <message>
            <source>deleted</source>
            <translation>已删除</translation>
        </message>
        <message>
            <source>not deleted</source>
            <translation>未删除</translation>
        </message>
        <message>
            <source>unconfirmed</source>
            <translation>无法确认是否已删除</translation>
        </message>
        <message>
            <source>Clean-up (--keep-days %1): not run, no backup succeeded or the batch stopped first</source>
            <translation>清理（--keep-days %1）：未执行，没有数据库备份成功，或批处理在清理前停止</translation>
        </message>
        <message>
            <source>Clean-up (--keep-days %1) in %2:</source>
            <translation>清理（--keep-days %1）：%2</translation>
        </message>
        <message>
            <source>nothing to delete</source>
            <translation>没有要删除的文件</translation>
        </message>
        <message>
            <source>clean-up: server: %1</source>
            <translation>清理：服务器：%1</translation>
        </message>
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
            <source>%1: characters of the name were replaced in the file's name</source>
            <translation>%1：文件名中的字符已替换</translation>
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
        <message>
            <source>skipped</source>
            <translation>已跳过</translation>
        </message>
        <message>
            <source>%1 (%2)</source>
            <translation>%1（%2）</translation>
        </message>
        <message>
            <source>tempdb cannot be backed up</source>
            <translation>tempdb 不能备份</translation>
        </message>
        <message>
            <source>tempdb's recovery model cannot be changed</source>
            <translation>tempdb 的恢复模式不能更改</translation>
        </message>
        <message>
            <source>a database snapshot</source>
            <translation>数据库快照</translation>
        </message>
        <message>
            <source>offline</source>
            <translation>脱机</translation>
        </message>
        <message>
            <source>restoring</source>
            <translation>正在还原</translation>
        </message>
        <message>
            <source>recovering</source>
            <translation>正在恢复</translation>
        </message>
        <message>
            <source>recovery pending</source>
            <translation>恢复挂起</translation>
        </message>
        <message>
            <source>suspect</source>
            <translation>可疑</translation>
        </message>
        <message>
            <source>in emergency mode</source>
            <translation>处于紧急模式</translation>
        </message>
        <message>
            <source>not online</source>
            <translation>未联机</translation>
        </message>
        <message>
            <source>in standby between restores</source>
            <translation>处于还原之间的备用状态</translation>
        </message>
        <message>
            <source>read-only</source>
            <translation>只读</translation>
        </message>
        <message>
            <source>a secondary replica takes only copy-only full backups</source>
            <translation>辅助副本只接受仅复制的完整备份</translation>
        </message>
        <message>
            <source>a secondary replica takes no differential backups</source>
            <translation>辅助副本不接受差异备份</translation>
        </message>
        <message>
            <source>not the preferred backup replica</source>
            <translation>不是首选备份副本</translation>
        </message>
        <message>
            <source>its availability replica is resolving its role</source>
            <translation>其可用性副本正在解析角色</translation>
        </message>
        <message>
            <source>in an availability group, which keeps it in FULL recovery</source>
            <translation>属于可用性组，恢复模式须保持 FULL</translation>
        </message>
        <message>
            <source>master takes only full backups</source>
            <translation>master 只能做完整备份</translation>
        </message>
        <message>
            <source>SIMPLE recovery keeps no log to back up</source>
            <translation>SIMPLE 恢复模式没有可备份的日志</translation>
        </message>
        <message>
            <source>Run log: %1</source>
            <translation>运行日志：%1</translation>
        </message>
    </context>
    <context>
        <name>Logs</name>
        <message>
            <source>%1: %2 done, %3 failed, %4 unknown, %5 cancelled; exit status %6.</source>
            <translation>%1：%2 个完成，%3 个失败，%4 个未知，%5 个已取消；退出状态 %6。</translation>
        </message>
        <message>
            <source>%1: server: %2</source>
            <translation>%1：服务器消息：%2</translation>
        </message>
        <message>
            <source>Failed: %1</source>
            <translation>失败：%1</translation>
        </message>
        <message>
            <source>The server's records could not be read: %1</source>
            <translation>无法读取服务器的记录：%1</translation>
        </message>
    </context>
    <context>
        <name>Run</name>
        <message>
            <source>None of the chosen databases is on this server.</source>
            <translation>此服务器上没有所选的数据库。</translation>
        </message>
        <message>
            <source>Cancelled; the server did not answer the cancel.</source>
            <translation>已取消；服务器未响应取消请求。</translation>
        </message>
        <message>
            <source>Timed out after %1; the server's run was cancelled.</source>
            <translation>%1 后超时；已取消该服务器的运行。</translation>
        </message>
        <message>
            <source>The server answered neither the cancel nor the records query within %1 s after the limit; what it did is unknown.</source>
            <translation>超时后 %1 秒内，服务器既未响应取消，也未响应记录查询；其所做操作未知。</translation>
        </message>
    </context>
    <context>
        <name>Usage</name>
        <message>
            <source>--copy-only, --checksum, --compress, --verify and --keep-days belong to backup.</source>
            <translation>--copy-only、--checksum、--compress、--verify 和 --keep-days 只用于 backup。</translation>
        </message>
        <message>
            <source>--keep-days takes a whole number of days from 1 to %1, not '%2'.</source>
            <translation>--keep-days 应为 1 到 %1 之间的整数天数，而不是“%2”。</translation>
        </message>
        <message>
            <source>Backup options, in the same one batch:
  --copy-only        COPY_ONLY: moves neither the differential base nor the log chain
                     (not with --kind diff)
  --checksum         CHECKSUM on the backup, and on its verify
  --compress         COMPRESSION; an edition without it fails each database with the
                     server's own error
  --verify           RESTORE VERIFYONLY of each file right after its backup; a failed
                     verify is a failed database. The outcome's Verify column says
                     verified, verify failed or not verified.
  --keep-days N      after the backups, delete on the server this kind's files of this
                     program's naming in --folder older than N days (1 to %1), only of
                     the databases whose backup succeeded; the outcome lists each file.
                     A clean-up error or a file left behind makes the status 1.
The batch marks these steps with PRINT lines, each a mark and a path:
  "%2&lt;file&gt;" or "%3&lt;file&gt;" after each verify;
  "%4&lt;folder&gt;", then for each file it chose
  "%5&lt;file&gt;", "%6&lt;file&gt;" or "%7&lt;file&gt;".
</source>
            <translation>备份选项，都在同一个批处理中：
  --copy-only        COPY_ONLY：既不移动差异备份的基准，也不影响日志链
                     （不能与 --kind diff 同用）
  --checksum         备份及其校验都带 CHECKSUM
  --compress         COMPRESSION；不支持压缩的版本会以服务器自己的错误
                     使每个数据库失败
  --verify           每个文件备份后立即 RESTORE VERIFYONLY；校验失败的
                     数据库即为失败。结果的“校验”列显示校验通过、
                     校验失败或未校验。
  --keep-days N      备份之后，在服务器上删除 --folder 中本程序命名的、
                     此种备份的、早于 N 天（1 到 %1）的文件，只删备份成功的
                     数据库的文件；结果列出每个文件。
                     清理出错或有文件未删除时，退出状态为 1。
批处理用 PRINT 行标记这些步骤，每行是一个标记加一个路径：
  每次校验之后 "%2&lt;文件&gt;" 或 "%3&lt;文件&gt;"；
  "%4&lt;文件夹&gt;"，然后对选中的每个文件
  "%5&lt;文件&gt;"、"%6&lt;文件&gt;" 或 "%7&lt;文件&gt;"。
</translation>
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
  -q, --quiet        print only the outcome
  --job NAME         read arguments from ~/.config/orvandel/jobs/NAME.conf
  --help, --version

Exit status: 0 all succeeded, 1 a database failed or the server reported an error,
2 usage error, 3 no connection or login, 130 cancelled.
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
  -q, --quiet        只输出结果
  --job 名称         从 ~/.config/orvandel/jobs/名称.conf 读取参数
  --help, --version

退出状态：0 全部成功，1 有数据库失败或服务器报告了错误，
2 用法错误，3 无法连接或登录，130 已取消。
</translation>
        </message>
        <message>
            <source>--timeout takes a duration such as 90s, 15m, 2h or 1h30m, more than 0, not '%1'.</source>
            <translation>--timeout 需要大于 0 的时长，例如 90s、15m、2h 或 1h30m，而不是“%1”。</translation>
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
  --timeout DURATION end a server's run past it: 90s, 15m, 2h, 1h30m or seconds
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
            <source>Unexpected argument '%1'.</source>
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
            <source>Unknown provider '%1': SQLOLEDB.1, SQLNCLI11, MSOLEDBSQL, MSOLEDBSQL19 or MSDASQL.1.</source>
            <translation>未知的提供程序“%1”：应为 SQLOLEDB.1、SQLNCLI11、MSOLEDBSQL、MSOLEDBSQL19 或 MSDASQL.1。</translation>
        </message>
        <message>
            <source>The server '%1' cannot be reached over TCP: write it as host, host\instance or host,port.</source>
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
            <source>The password file '%1'</source>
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
                           (else $CREDENTIALS_DIRECTORY/password, as systemd's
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
            <source>Argument 1, '%1', is not valid text in the locale's encoding.</source>
            <translation>参数 1“%1”不是当前区域编码下的有效文本。</translation>
        </message>
        <message>
            <source>Argument %1, '%2' after '%3', is not valid text in the locale's encoding.</source>
            <translation>参数 %1（“%3”之后的“%2”）不是当前区域编码下的有效文本。</translation>
        </message>
    </context>
</TS>