<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Categories</name>
    <message>
        <source>Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)</source>
        <translation>Аудио (*.mp3,*.midi,*.imy,*.bas,*.amr)</translation>
    </message>
    <message>
        <source>Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)</source>
        <translation>Картинки (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)</translation>
    </message>
    <message>
        <source>Video (*.3gp,*.mp4 </source>
        <translation>Видео (*.3gp,*.mp4)</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Сообщение от Tarlowen</source>
        <translation>Сообщение от Tarlowen</translation>
    </message>
    <message>
        <source>Файл успешно закачен.</source>
        <translation>Файл успешно закачен.</translation>
    </message>
    <message>
        <source>Файл не закачан.</source>
        <translation>Файл не закачан.</translation>
    </message>
    <message>
        <source>Не достаточно свободной памяти в телефоне</source>
        <translation>Не достаточно свободной памяти в телефоне</translation>
    </message>
    <message>
        <source>Телефон не подключен</source>
        <translation>Телефон не подключен</translation>
    </message>
    <message>
        <source>Range check error</source>
        <translation>Ошибка проверки диапазона</translation>
    </message>
    <message>
        <source>Out of memory</source>
        <translation>Недостаточно памяти</translation>
    </message>
    <message>
        <source>Invalid filename</source>
        <translation>Недопустимое имя файла</translation>
    </message>
    <message>
        <source>File not found</source>
        <translation>Файл не найден</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Слишком много открытых файлов</translation>
    </message>
    <message>
        <source>File access denied</source>
        <translation>Доступ к файлу запрещён</translation>
    </message>
    <message>
        <source>I/O error %1</source>
        <extracomment>%1 the system&apos;s error number</extracomment>
        <translation>Ошибка ввода-вывода %1</translation>
    </message>
    <message>
        <source>Read beyond end of file</source>
        <translation>Чтение за концом файла</translation>
    </message>
    <message>
        <source>The file grew while it was read</source>
        <translation>Файл увеличился во время чтения</translation>
    </message>
    <message>
        <source>A transfer is under way: wait for it, or press Esc to stop it</source>
        <translation>Идёт передача: дождитесь её конца или нажмите Esc, чтобы остановить</translation>
    </message>
    <message>
        <source>A transfer is under way: wait for it to end</source>
        <translation>Идёт передача: дождитесь её конца</translation>
    </message>
    <message>
        <source>This phone&apos;s library cannot stop a transfer</source>
        <translation>Библиотека этого телефона не умеет останавливать передачу</translation>
    </message>
    <message>
        <source>Stopping the upload…</source>
        <translation>Загрузка останавливается…</translation>
    </message>
    <message>
        <source>Upload cancelled</source>
        <translation>Загрузка отменена</translation>
    </message>
    <message>
        <source>%1: %2%, %3/s, %4 left</source>
        <extracomment>%1 the file&apos;s name; then per cent, speed and time left.</extracomment>
        <translation>%1: %2%, %3/с, осталось %4</translation>
    </message>
    <message>
        <source>%1: %2%</source>
        <translation>%1: %2%</translation>
    </message>
    <message>
        <source>Uploading %1…</source>
        <translation>Загружается %1…</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <extracomment>Put before the file&apos;s progress when several files go up: &quot;2 of 5&quot;.</extracomment>
        <translation>%1 из %2</translation>
    </message>
    <message>
        <source>Reading the phone: %1 of %2 files</source>
        <translation>Чтение телефона: %1 из %2</translation>
    </message>
    <message>
        <source>Reading the phone: %1 files</source>
        <translation>Чтение телефона: файлов прочитано %1</translation>
    </message>
    <message>
        <source>These files were not uploaded:</source>
        <translation>Эти файлы не загружены:</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>One line of that box: %1 the file&apos;s name, %2 why.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>the phone did not take it</source>
        <translation>телефон его не принял</translation>
    </message>
    <message>
        <source>the phone was disconnected during the upload</source>
        <translation>телефон отключился во время загрузки</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>отменено</translation>
    </message>
    <message>
        <source>Save to computer…</source>
        <translation>Сохранить на компьютер…</translation>
    </message>
    <message>
        <source>Save all…</source>
        <translation>Сохранить все…</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Save to computer</source>
        <translation>Сохранение на компьютер</translation>
    </message>
    <message>
        <source>Save all the files into a folder</source>
        <translation>Сохранить все файлы в папку</translation>
    </message>
    <message>
        <source>Saving %1: %2%, %3/s, %4 left</source>
        <translation>Сохранение %1: %2%, %3/с, осталось %4</translation>
    </message>
    <message>
        <source>Saving %1: %2%…</source>
        <translation>Сохранение %1: %2%…</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>Сохранение %1…</translation>
    </message>
    <message>
        <source>Stopping the save…</source>
        <translation>Остановка сохранения…</translation>
    </message>
    <message>
        <source>Save cancelled</source>
        <translation>Сохранение отменено</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>Сохранён %1</translation>
    </message>
    <message>
        <source>Saved %1 files</source>
        <translation>Сохранено файлов: %1</translation>
    </message>
    <message>
        <source>There are no files here to save</source>
        <translation>Здесь нет файлов для сохранения</translation>
    </message>
    <message>
        <source>A file named &quot;%1&quot; is already in %2.</source>
        <translation>Файл с именем «%1» уже есть в %2.</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Заменить</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Оставить оба</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Пропустить</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>Применить ко всем</translation>
    </message>
    <message>
        <source>These files were not saved:</source>
        <translation>Эти файлы не сохранены:</translation>
    </message>
    <message>
        <source>the phone did not send it</source>
        <translation>телефон его не передал</translation>
    </message>
    <message>
        <source>the phone was disconnected during the save</source>
        <translation>телефон был отключён во время сохранения</translation>
    </message>
    <message>
        <source>a file of that name appeared on the computer meanwhile</source>
        <translation>тем временем на компьютере появился файл с таким именем</translation>
    </message>
    <message>
        <source>the computer&apos;s disk is full</source>
        <translation>диск компьютера заполнен</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Connected</source>
        <translation>Подключен</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключен</translation>
    </message>
    <message>
        <source>Phone Model:  </source>
        <extracomment>At start, before a phone is seen; two blanks at the end</extracomment>
        <translation>Модель:  </translation>
    </message>
    <message>
        <source>Version:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Версия:</translation>
    </message>
    <message>
        <source>Flex:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Флекс:</translation>
    </message>
    <message>
        <source>Free Memory:</source>
        <extracomment>At start, before a phone is seen</extracomment>
        <translation>Свободно:</translation>
    </message>
    <message>
        <source>Phone Model: </source>
        <extracomment>The phone&apos;s model follows</extracomment>
        <translation>Модель: </translation>
    </message>
    <message>
        <source>Version: </source>
        <extracomment>The phone&apos;s firmware version follows</extracomment>
        <translation>Версия: </translation>
    </message>
    <message>
        <source>Flex: </source>
        <extracomment>The phone&apos;s flex version follows</extracomment>
        <translation>Флекс: </translation>
    </message>
    <message>
        <source>Count: </source>
        <extracomment>The number of files on the phone follows</extracomment>
        <translation>Файлов: </translation>
    </message>
    <message>
        <source>Free Memory:  </source>
        <extracomment>The free kilobytes follow; two blanks, also after a reset</extracomment>
        <translation>Свободно:  </translation>
    </message>
    <message>
        <source> kb</source>
        <extracomment>After the free kilobytes</extracomment>
        <translation> кб</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Аудио</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>Картинки</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Видео</translation>
    </message>
    <message>
        <source>Read Phone</source>
        <translation>Считать</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Audio files</source>
        <translation>Аудиофайлы</translation>
    </message>
    <message>
        <source>Picture files</source>
        <translation>Файлы картинок</translation>
    </message>
    <message>
        <source>Video files</source>
        <translation>Видеофайлы</translation>
    </message>
    <message>
        <source>Строка вывода подсказки</source>
        <translation>Строка вывода подсказки</translation>
    </message>
    <message>
        <source>Состояние подключения</source>
        <translation>Состояние подключения</translation>
    </message>
    <message>
        <source>Свободно памяти в телефоне</source>
        <translation>Свободно памяти в телефоне</translation>
    </message>
    <message>
        <source>Модель телефона</source>
        <translation>Модель телефона</translation>
    </message>
    <message>
        <source>Версия флекса</source>
        <translation>Версия флекса</translation>
    </message>
    <message>
        <source>Версия прошивки</source>
        <translation>Версия прошивки</translation>
    </message>
    <message>
        <source>Количество файлов в телефоне</source>
        <translation>Количество файлов в телефоне</translation>
    </message>
    <message>
        <source>Редактировать содержимое Аудио</source>
        <translation>Редактировать содержимое Аудио</translation>
    </message>
    <message>
        <source>Редактировать содержимое &quot;Картинки&quot;</source>
        <translation>Редактировать содержимое &quot;Картинки&quot;</translation>
    </message>
    <message>
        <source>Редактировать содержимое Видео</source>
        <translation>Редактировать содержимое Видео</translation>
    </message>
    <message>
        <source>Открыть и загрузить файл в телефон</source>
        <translation>Открыть и загрузить файл в телефон</translation>
    </message>
    <message>
        <source>Удалить файл из списка телефона</source>
        <translation>Удалить файл из списка телефона</translation>
    </message>
    <message>
        <source>Считать данные из телефона</source>
        <translation>Считать данные из телефона</translation>
    </message>
    <message>
        <source>Обновить базу мелодий, перезагрузить телефон</source>
        <translation>Обновить базу мелодий, перезагрузить телефон</translation>
    </message>
    <message>
        <source>Выход с перезагрузкой телефона. (Alt+F4 Выход).</source>
        <translation>Выход с перезагрузкой телефона. (Alt+F4 Выход).</translation>
    </message>
    <message>
        <source>Данная программа предназначена для </source>
        <extracomment>The intro, nine lines each translated on its own; keep each about as long as this one</extracomment>
        <translation>Данная программа предназначена для </translation>
    </message>
    <message>
        <source>редактирования содержимого мультимедиа</source>
        <translation>редактирования содержимого мультимедиа</translation>
    </message>
    <message>
        <source>папок на Вашем телефоне. Порог свободной </source>
        <translation>папок на Вашем телефоне. Порог свободной </translation>
    </message>
    <message>
        <source>памяти 50кб. Осущестляется проверка </source>
        <translation>памяти 50кб. Осущестляется проверка </translation>
    </message>
    <message>
        <source>свободного места, при загрузке файлов.</source>
        <translation>свободного места, при загрузке файлов.</translation>
    </message>
    <message>
        <source>Если Вы хотите выйти из программы без</source>
        <translation>Если Вы хотите выйти из программы без</translation>
    </message>
    <message>
        <source>перезагрузки телефона, нажмите Alt+F4.</source>
        <translation>перезагрузки телефона, нажмите Alt+F4.</translation>
    </message>
</context>
</TS>
