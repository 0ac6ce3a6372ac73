-- The line's record of flashed units, filled by firmware-flash --database from each station's
-- log. An administrator applies this file once, as the owner of the database:
--   psql "host=db.example.org dbname=line user=admin" -f units.sql
--
-- One row a unit, with its files as a JSON array in the row: a unit and its files are one
-- line of the station's log and one statement's insert, so a row is never half there, and a
-- row sent twice is dropped by its id alone. The files' digests are found through a GIN index.

CREATE TABLE IF NOT EXISTS units (
    id       uuid             PRIMARY KEY, -- the log line's id: a row sent again is not doubled
    host     text             NOT NULL,    -- the station's computer
    ended    timestamptz      NOT NULL,    -- when the unit ended
    port     text             NOT NULL,    -- the serial port of the station
    station  integer          NOT NULL,    -- the port's place in --port's order
    sequence integer          NOT NULL,    -- the n-th unit at that port in that run
    result   text             NOT NULL CHECK (result IN ('done', 'failed', 'interrupted')),
    reason   text,                         -- why it did not end done
    seconds  double precision NOT NULL,    -- from the unit's announcement to its end
    -- [{"name", "path", "size", "sha256", "result", "attempts"}, ...]
    files    jsonb            NOT NULL,
    received timestamptz      NOT NULL DEFAULT now() -- when the row reached the database
);

CREATE INDEX IF NOT EXISTS units_ended ON units (ended);
CREATE INDEX IF NOT EXISTS units_host_port_ended ON units (host, port, ended);
CREATE INDEX IF NOT EXISTS units_result_ended ON units (result, ended);
-- For files @> '[{"sha256": "..."}]': which units got a given image.
CREATE INDEX IF NOT EXISTS units_files ON units USING gin (files jsonb_path_ops);
