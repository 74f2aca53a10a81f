<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Categories</name>
    <message>
        <source>Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)</source>
        <translation>Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)</translation>
    </message>
    <message>
        <source>Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)</source>
        <translation>Pictures (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)</translation>
    </message>
    <message>
        <source>Video (*.3gp,*.mp4 </source>
        <translation>Video (*.3gp,*.mp4)</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Сообщение от Tarlowen</source>
        <translation>Message from Tarlowen</translation>
    </message>
    <message>
        <source>Файл успешно закачен.</source>
        <translation>The file was uploaded.</translation>
    </message>
    <message>
        <source>Файл не закачан.</source>
        <translation>The file was not uploaded.</translation>
    </message>
    <message>
        <source>Не достаточно свободной памяти в телефоне</source>
        <translation>Not enough free memory on the phone</translation>
    </message>
    <message>
        <source>Телефон не подключен</source>
        <translation>The phone is not connected</translation>
    </message>
    <message>
        <source>Range check error</source>
        <translation>Range check error</translation>
    </message>
    <message>
        <source>Out of memory</source>
        <translation>Out of memory</translation>
    </message>
    <message>
        <source>Invalid filename</source>
        <translation>Invalid filename</translation>
    </message>
    <message>
        <source>File not found</source>
        <translation>File not found</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>File access denied</source>
        <translation>File access denied</translation>
    </message>
    <message>
        <source>I/O error %1</source>
        <extracomment>%1 the system&apos;s error number</extracomment>
        <translation>I/O error %1</translation>
    </message>
    <message>
        <source>Read beyond end of file</source>
        <translation>Read beyond end of file</translation>
    </message>
    <message>
        <source>The file grew while it was read</source>
        <translation>The file grew while it was read</translation>
    </message>
    <message>
        <source>A transfer is under way: wait for it, or press Esc to stop it</source>
        <translation>A transfer is under way: wait for it, or press Esc to stop it</translation>
    </message>
    <message>
        <source>A transfer is under way: wait for it to end</source>
        <translation>A transfer is under way: wait for it to end</translation>
    </message>
    <message>
        <source>This phone&apos;s library cannot stop a transfer</source>
        <translation>This phone&apos;s library cannot stop a transfer</translation>
    </message>
    <message>
        <source>Stopping the upload…</source>
        <translation>Stopping the upload…</translation>
    </message>
    <message>
        <source>Upload cancelled</source>
        <translation>Upload cancelled</translation>
    </message>
    <message>
        <source>%1: %2%, %3/s, %4 left</source>
        <extracomment>%1 the file&apos;s name; then per cent, speed and time left.</extracomment>
        <translation>%1: %2%, %3/s, %4 left</translation>
    </message>
    <message>
        <source>%1: %2%</source>
        <translation>%1: %2%</translation>
    </message>
    <message>
        <source>Uploading %1…</source>
        <translation>Uploading %1…</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <extracomment>Put before the file&apos;s progress when several files go up: &quot;2 of 5&quot;.</extracomment>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>Reading the phone: %1 of %2 files</source>
        <translation>Reading the phone: %1 of %2 files</translation>
    </message>
    <message>
        <source>Reading the phone: %1 files</source>
        <translation>Reading the phone: %1 files</translation>
    </message>
    <message>
        <source>These files were not uploaded:</source>
        <translation>These files were not uploaded:</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>One line of that box: %1 the file&apos;s name, %2 why.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>the phone did not take it</source>
        <translation>the phone did not take it</translation>
    </message>
    <message>
        <source>the phone was disconnected during the upload</source>
        <translation>the phone was disconnected during the upload</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>Save to computer…</source>
        <translation>Save to computer…</translation>
    </message>
    <message>
        <source>Save all…</source>
        <translation>Save all…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Save to computer</source>
        <translation>Save to computer</translation>
    </message>
    <message>
        <source>Save all the files into a folder</source>
        <translation>Save all the files into a folder</translation>
    </message>
    <message>
        <source>Saving %1: %2%, %3/s, %4 left</source>
        <translation>Saving %1: %2%, %3/s, %4 left</translation>
    </message>
    <message>
        <source>Saving %1: %2%…</source>
        <translation>Saving %1: %2%…</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>Saving %1…</translation>
    </message>
    <message>
        <source>Stopping the save…</source>
        <translation>Stopping the save…</translation>
    </message>
    <message>
        <source>Save cancelled</source>
        <translation>Save cancelled</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>Saved %1</translation>
    </message>
    <message>
        <source>Saved %1 files</source>
        <translation>Saved %1 files</translation>
    </message>
    <message>
        <source>There are no files here to save</source>
        <translation>There are no files here to save</translation>
    </message>
    <message>
        <source>A file named &quot;%1&quot; is already in %2.</source>
        <translation>A file named &quot;%1&quot; is already in %2.</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Keep both</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>Apply to all</translation>
    </message>
    <message>
        <source>These files were not saved:</source>
        <translation>These files were not saved:</translation>
    </message>
    <message>
        <source>the phone did not send it</source>
        <translation>the phone did not send it</translation>
    </message>
    <message>
        <source>the phone was disconnected during the save</source>
        <translation>the phone was disconnected during the save</translation>
    </message>
    <message>
        <source>a file of that name appeared on the computer meanwhile</source>
        <translation>a file of that name appeared on the computer meanwhile</translation>
    </message>
    <message>
        <source>the computer&apos;s disk is full</source>
        <translation>the computer&apos;s disk is full</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Phone Model:  </source>
        <extracomment>At start, before a phone is seen; two blanks at the end</extracomment>
        <translation>Phone Model:  </translation>
    </message>
    <message>
        <source>Version:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Flex:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Flex:</translation>
    </message>
    <message>
        <source>Free Memory:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Free Memory:</translation>
    </message>
    <message>
        <source>Phone Model: </source>
        <extracomment>The phone&apos;s model follows</extracomment>
        <translation>Phone Model: </translation>
    </message>
    <message>
        <source>Version: </source>
        <extracomment>The phone&apos;s firmware version follows</extracomment>
        <translation>Version: </translation>
    </message>
    <message>
        <source>Flex: </source>
        <extracomment>The phone&apos;s flex version follows</extracomment>
        <translation>Flex: </translation>
    </message>
    <message>
        <source>Count: </source>
        <extracomment>The number of files on the phone follows</extracomment>
        <translation>Count: </translation>
    </message>
    <message>
        <source>Free Memory:  </source>
        <extracomment>The free kilobytes follow; two blanks, also after a reset</extracomment>
        <translation>Free Memory:  </translation>
    </message>
    <message>
        <source> kb</source>
        <extracomment>After the free kilobytes</extracomment>
        <translation> kb</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Read Phone</source>
        <translation>Read Phone</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Audio files</source>
        <translation>Audio files</translation>
    </message>
    <message>
        <source>Picture files</source>
        <translation>Picture files</translation>
    </message>
    <message>
        <source>Video files</source>
        <translation>Video files</translation>
    </message>
    <message>
        <source>Строка вывода подсказки</source>
        <translation>Hint line</translation>
    </message>
    <message>
        <source>Состояние подключения</source>
        <translation>Connection status</translation>
    </message>
    <message>
        <source>Свободно памяти в телефоне</source>
        <translation>Free memory on the phone</translation>
    </message>
    <message>
        <source>Модель телефона</source>
        <translation>Phone model</translation>
    </message>
    <message>
        <source>Версия флекса</source>
        <translation>Flex version</translation>
    </message>
    <message>
        <source>Версия прошивки</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <source>Количество файлов в телефоне</source>
        <translation>Number of files on the phone</translation>
    </message>
    <message>
        <source>Редактировать содержимое Аудио</source>
        <translation>Edit the Audio folder</translation>
    </message>
    <message>
        <source>Редактировать содержимое &quot;Картинки&quot;</source>
        <translation>Edit the Picture folder</translation>
    </message>
    <message>
        <source>Редактировать содержимое Видео</source>
        <translation>Edit the Video folder</translation>
    </message>
    <message>
        <source>Открыть и загрузить файл в телефон</source>
        <translation>Open a file and upload it to the phone</translation>
    </message>
    <message>
        <source>Удалить файл из списка телефона</source>
        <translation>Delete the selected file from the phone</translation>
    </message>
    <message>
        <source>Считать данные из телефона</source>
        <translation>Read the data from the phone</translation>
    </message>
    <message>
        <source>Обновить базу мелодий, перезагрузить телефон</source>
        <translation>Update the ringtone database and restart the phone</translation>
    </message>
    <message>
        <source>Выход с перезагрузкой телефона. (Alt+F4 Выход).</source>
        <translation>Quit and restart the phone. (Alt+F4 quits without a restart.)</translation>
    </message>
    <message>
        <source>Данная программа предназначена для </source>
        <extracomment>The intro, nine lines each translated on its own; keep each about as long as this one</extracomment>
        <translation>This program edits the contents of the </translation>
    </message>
    <message>
        <source>редактирования содержимого мультимедиа</source>
        <translation>multimedia folders on your phone. It keeps</translation>
    </message>
    <message>
        <source>папок на Вашем телефоне. Порог свободной </source>
        <translation>50 KB of the phone&apos;s memory free: before</translation>
    </message>
    <message>
        <source>памяти 50кб. Осущестляется проверка </source>
        <translation>each file is uploaded, it checks that </translation>
    </message>
    <message>
        <source>свободного места, при загрузке файлов.</source>
        <translation>there is enough free space.</translation>
    </message>
    <message>
        <source>Если Вы хотите выйти из программы без</source>
        <translation>To quit the program without restarting</translation>
    </message>
    <message>
        <source>перезагрузки телефона, нажмите Alt+F4.</source>
        <translation>the phone, press Alt+F4.</translation>
    </message>
</context>
</TS>
