<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>orvandel</name>
    <message>
        <source>未校验</source>
        <translation>not verified</translation>
    </message>
    <message>
        <source>校验通过</source>
        <translation>verified</translation>
    </message>
    <message>
        <source>校验失败</source>
        <translation>verify failed</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>已删除</source>
        <translation>deleted</translation>
    </message>
    <message>
        <source>未删除</source>
        <translation>not deleted</translation>
    </message>
    <message>
        <source>无法确认是否已删除</source>
        <translation>deletion unconfirmed</translation>
    </message>
    <message>
        <source>未清理 %1 天前的备份文件：没有数据库备份成功，或批处理在清理前停止</source>
        <translation>Backup files older than %1 days were not cleaned up: no database was backed up, or the batch stopped before the clean-up</translation>
    </message>
    <message>
        <source>清理 %1 天前的备份文件：%2</source>
        <translation>Clean-up of backup files older than %1 days: %2</translation>
    </message>
    <message>
        <source>没有要删除的文件</source>
        <translation>no file to delete</translation>
    </message>
    <message>
        <source>服务器消息：</source>
        <translation>server: </translation>
    </message>
    <message>
        <source>清理旧备份文件时出错，或有文件可能未删除：%1</source>
        <translation>The clean-up of old backup files reported an error, or a file may not have been deleted: %1</translation>
    </message>
    <message>
        <source>操作已取消</source>
        <translation>The operation was cancelled</translation>
    </message>
    <message>
        <source>与服务器的连接已断开</source>
        <translation>The connection to the server was lost</translation>
    </message>
    <message>
        <source>服务器的回复不合协议（协议错误），连接已断开</source>
        <translation>The server's reply broke the protocol (protocol error); the connection was closed</translation>
    </message>
    <message>
        <source>命令执行超时：服务器在 %1 秒内没有完成命令</source>
        <translation>The command timed out: the server did not finish it within %1 seconds</translation>
    </message>
    <message>
        <source>连接超时：%1 秒内未能登录到服务器</source>
        <translation>The connection timed out: no login to the server within %1 seconds</translation>
    </message>
    <message>
        <source>使用集成安全设置登录时，需要当前用户的 Kerberos 票据。请先运行 kinit（例如 kinit 用户名@域名）获取票据，然后再测试。</source>
        <translation>A log-on with integrated security needs the current user's Kerberos ticket. Run kinit first (for example kinit user@REALM) to get one, then try again.</translation>
    </message>
    <message>
        <source>%1 个数据库备份失败：%2</source>
        <translation>Backup failed for %1 database(s): %2</translation>
    </message>
    <message>
        <source>日志链已中断：请做一次完整或差异备份</source>
        <translation>The log chain is broken: make a full or differential backup</translation>
    </message>
    <message>
        <source>（%1 个数据库：%2）</source>
        <translation> (%1 database(s): %2)</translation>
    </message>
    <message>
        <source>无法读取服务器的记录：</source>
        <translation>Cannot read the server's records: </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>…等 %1 个</source>
        <translation>… (%1 in all)</translation>
    </message>
    <message>
        <source>无法读取数据库现在的恢复模式：</source>
        <translation>Cannot read the databases' recovery models now: </translation>
    </message>
    <message>
        <source>所选数据库都不处于 SIMPLE 恢复模式</source>
        <translation>None of the chosen databases is in the SIMPLE recovery model</translation>
    </message>
    <message>
        <source>以下 %1 个数据库现在处于 SIMPLE 恢复模式：%2</source>
        <translation>These %1 database(s) are now in the SIMPLE recovery model: %2</translation>
    </message>
    <message>
        <source>数据库“%1”的名称含有客户端库无法转换的字符（显示为“?”），可能与另一个数据库的名称相同，因此未执行任何操作</source>
        <translation>The name of database '%1' holds characters the client library cannot convert (shown as '?'), so it may be the name of another database; nothing was done</translation>
    </message>
    <message>
        <source>数据库“%1”的名称从服务器读出的字节不是有效的 UTF-8（显示为 %2），读出的名称与服务器上的不同，因此未执行任何操作</source>
        <translation>The name of database '%1' came from the server as bytes that are not valid UTF-8 (shown as %2), so the name read is not the server's; nothing was done</translation>
    </message>
    <message>
        <source>差异备份不能是仅复制备份（COPY_ONLY）：服务器会忽略 COPY_ONLY，照常做差异备份，因此未执行任何操作</source>
        <translation>A differential backup cannot be copy-only (COPY_ONLY): the server would ignore COPY_ONLY and take an ordinary differential backup; nothing was done</translation>
    </message>
    <message>
        <source>保留天数 %1 无效：应为 1 到 %2 之间的整数，因此未执行任何操作</source>
        <translation>%1 is not a number of days to keep: it must be a whole number from 1 to %2; nothing was done</translation>
    </message>
    <message>
        <source>空字符 %1</source>
        <translation>a null character %1</translation>
    </message>
    <message>
        <source>不成对的代理项 %1</source>
        <translation>an unpaired surrogate %1</translation>
    </message>
    <message>
        <source>数据库“%1”的名称含有%2，无法原样发送到服务器，因此未执行任何操作</source>
        <translation>The name of database '%1' holds %2, which cannot be sent to the server as it is; nothing was done</translation>
    </message>
    <message>
        <source>错误 %1：%2</source>
        <translation>Error %1: %2</translation>
    </message>
    <message>
        <source>服务器没有回答它的版本</source>
        <translation>The server did not say its version</translation>
    </message>
    <message>
        <source>无法读取服务器的平台，按 Windows 处理（路径分隔符 \）：</source>
        <translation>The server's platform could not be read; it is taken for Windows (path separator \): </translation>
    </message>
    <message>
        <source>服务器没有说明它的平台，按 Windows 处理（路径分隔符 \）</source>
        <translation>The server did not say its platform; it is taken for Windows (path separator \)</translation>
    </message>
    <message>
        <source>服务器是 Azure SQL 托管实例，它只能备份到 URL，不能备份到磁盘上的文件夹：没有执行备份</source>
        <translation>The server is an Azure SQL Managed Instance, which backs up to URLs only, not to a folder on disk: no backup was made</translation>
    </message>
    <message>
        <source>服务器是 Azure SQL 托管实例，它不允许更改恢复模式，无法按 SIMPLE 收缩日志：没有执行任何操作</source>
        <translation>The server is an Azure SQL Managed Instance, which allows no change of recovery model, so no log can be shrunk through SIMPLE: nothing was done</translation>
    </message>
    <message>
        <source>（文件名中的字符已替换）</source>
        <translation> (characters of the name replaced in the file's name)</translation>
    </message>
    <message>
        <source>服务器上的文件夹</source>
        <translation>The server's folders</translation>
    </message>
    <message>
        <source>服务器 %1 上的文件夹</source>
        <translation>Folders on the server %1</translation>
    </message>
    <message>
        <source>服务器不允许列出它的文件夹：%1</source>
        <translation>The server does not allow its folders to be listed: %1</translation>
    </message>
    <message>
        <source>服务器 %1 不允许列出它的文件夹：%2</source>
        <translation>The server %1 does not allow its folders to be listed: %2</translation>
    </message>
    <message>
        <source>接下来显示的是本机的文件夹；备份文件由服务器写入它自己机器上的这个路径。</source>
        <translation>The folders shown next are this computer's; the server writes the backup files to this path on its own machine.</translation>
    </message>
    <message>
        <source>文件夹（本机的文件夹）</source>
        <translation>Folder (this computer's folders)</translation>
    </message>
</context>
</TS>
