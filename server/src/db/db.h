// The database layer in one include.
#pragma once

#include "db/fehler.h"
#include "db/oeffnen.h"
#include "db/schema.h"
#include "db/transaktion.h"
#include "db/verbindung.h"
