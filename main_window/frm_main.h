// placeholder until the main window lands
#pragma once
